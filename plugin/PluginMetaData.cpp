#include "PluginMetaData.h"

#include "plugin/BrixomerPluginInterface.h"

#include <string_view>

namespace {

// CBOR, as Qt's plug-in loader reads it: an indefinite-length map of the
// interface identifier (key 2) and the plug-in class name (key 3), both
// texts of 24 to 255 bytes (major type 3, one length byte).
constexpr unsigned char pluginMetaData[] = {
    0xbf,
    0x02, 0x78, 27, 'B', 'r', 'i', 'x', 'o', 'm', 'e', 'r', 'P', 'l', 'u', 'g', 'i', 'n', 'I', 'n', 't', 'e', 'r', 'f', 'a', 'c', 'e', '/', '1', '.', '0',
    0x03, 0x78, 32, 'M', 'y', 'B', 'r', 'i', 'x', 'o', 'm', 'e', 'r', 'A', 's', 's', 'i', 'g', 'n', 'm', 'e', 'n', 't', 'S', 'o', 'l', 'v', 'e', 'r', 'P', 'l', 'u', 'g', 'i', 'n',
    0xff,
};

static_assert(std::string_view(BrixomerPluginInterface_iid) == "BrixomerPluginInterface/1.0",
              "the metadata holds the interface identifier");

} // namespace

extern "C" QPluginMetaData qt_plugin_query_metadata_v2() {
    static constexpr QT_PLUGIN_METADATAV2_SECTION QPluginMetaDataV2<pluginMetaData> metaData{};
    return metaData;
}
