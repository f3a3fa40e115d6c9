// Leaks of the reference libraries the tests link, not of Tunora: the leak checker of the
// sanitizer build skips these.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    // libcddb 1.3.2 loses the protocol name of every entry that "sites" lists (its string
    // copy is the only frame the unwinder sees inside the library).
    return "leak:cddb_regex_get_string\n";
}
