// A library with no content of its own, loaded from the settings fuzzer's
// private folder so that its handle names a file there, as the plug-in's
// handle names the folder that holds the settings file.
extern "C" __attribute__((visibility("default"))) int quilloxSettingsAnchor = 1;
