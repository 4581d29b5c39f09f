/*
 * Hands out one function-local static, built on the first call.
 */
#include "SharedEscaper.h"

ToXMLStringTool& sharedEscaper() {
    static ToXMLStringTool tool;
    return tool;
}
