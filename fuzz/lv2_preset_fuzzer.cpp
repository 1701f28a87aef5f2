// LV2 preset files: any text, as a file's with its base URI or alone, is
// taken as a preset of the plug-in or refused, quietly, before lilv's own
// reader sees it. The plug-in is described by a bundle of data only, made
// once in a folder of its own.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/lv2_host.h"

namespace {

std::shared_ptr<const pellucine::host::Lv2Plugin> plugin;
std::filesystem::path made;

void removeMade() {
    plugin.reset();
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
}

void write(const std::filesystem::path& path, const char* text) { std::ofstream(path) << text; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/pellucine-lv2-preset-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    made = folder;
    std::atexit(removeMade);
    const std::filesystem::path bundle = std::filesystem::path(folder) / "fuzz.lv2";
    std::filesystem::create_directory(bundle);
    write(bundle / "manifest.ttl",
          "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
          "<urn:pellucine:fuzz> a lv2:Plugin ; lv2:binary <none.so> ; rdfs:seeAlso <fuzz.ttl> .\n");
    write(bundle / "fuzz.ttl",
          "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
          "<urn:pellucine:fuzz> a lv2:Plugin ; lv2:port [ a lv2:ControlPort , lv2:InputPort ; lv2:index 0 ;\n"
          "  lv2:symbol \"dust\" ; lv2:name \"Dust\" ; lv2:default 0.0 ; lv2:minimum 0.0 ; lv2:maximum 1.0 ] .\n");
    setenv("LV2_PATH", folder, 1);
    plugin = pellucine::host::Lv2Plugin::openBundle(bundle.string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (size % 2 == 1) text = "@base <file:///tmp/preset.ttl> .\n" + text;
    (void)plugin->acceptsState(text);
    return 0;
}
