// Sanitizer settings of the image and camera tests, built into their program.
// GLib's type system, GStreamer's registry and plugins and gdk-pixbuf's loaders
// allocate memory once per process and never free it; the full unwinding lets
// the suppressions find those libraries deep in each stack.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions() {
  return "leak:g_type_register\n"
         "leak:gst_init_check\n"
         "leak:gst_plugin_\n"
         "leak:gst_registry_\n"
         "leak:libpixbufloader\n"
         "leak:_dl_init\n";
}
