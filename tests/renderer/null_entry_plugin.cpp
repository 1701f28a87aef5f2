// A binary that exports the VST 2.4 entry but whose entry creates no effect,
// as a plug-in does when it cannot start.
extern "C" __attribute__((visibility("default"))) void* VSTPluginMain(void*) { return nullptr; }
