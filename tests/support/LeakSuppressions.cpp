// Leaks of the reference and platform libraries the tests use, not of Tunora: the leak checker of
// the sanitizer build skips these.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    // libcddb 1.3.2 loses the protocol name of every entry that "sites" lists (its string
    // copy is the only frame the unwinder sees inside the library).
    // The Wayland client library and the D-Bus library under Qt's X11 platform keep some
    // memory until the process ends (the window tests on real desktops).
    return "leak:cddb_regex_get_string\n"
           "leak:libwayland-client.so\n"
           "leak:libdbus-1.so\n";
}
