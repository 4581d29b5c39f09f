#pragma once
// The one XML text escaper that the save routines of all three actions
// share. Each save ends with freeBuffer. Used only from the thread that saves.

#include "host/XMLNode.h"

ToXMLStringTool& sharedEscaper();
