/* Test program: runs a Nemo action file the way Nemo does. Exec is read with GLib's
 * key-file reader, "%%" becomes '%' and %F the given paths (each quoted for the
 * shell-style parser), then the line is split with g_shell_parse_argv and started;
 * the program waits for it. Exit code: the started program's, or 125 when the line
 * could not be read, split or started. */
#include <glib.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 125;
    GKeyFile* file = g_key_file_new();
    if (!g_key_file_load_from_file(file, argv[1], G_KEY_FILE_NONE, NULL))
        return 125;
    gchar* exec = g_key_file_get_string(file, "Nemo Action", "Exec", NULL);
    if (!exec)
        return 125;
    GString* line = g_string_new(NULL);
    for (const char* p = exec; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            g_string_append_c(line, '%');
            ++p;
        } else if (p[0] == '%' && p[1] == 'F') {
            for (int i = 2; i < argc; ++i) {
                gchar* quoted = g_shell_quote(argv[i]);
                if (i > 2)
                    g_string_append_c(line, ' ');
                g_string_append(line, quoted);
                g_free(quoted);
            }
            ++p;
        } else {
            g_string_append_c(line, *p);
        }
    }
    gint count = 0;
    gchar** words = NULL;
    if (!g_shell_parse_argv(line->str, &count, &words, NULL))
        return 125;
    gint status = 0;
    if (!g_spawn_sync(NULL, words, NULL, G_SPAWN_DEFAULT, NULL, NULL, NULL, NULL, &status, NULL))
        return 125;
    g_strfreev(words);
    g_string_free(line, TRUE);
    g_free(exec);
    g_key_file_free(file);
    return g_spawn_check_wait_status(status, NULL) ? 0 : 1;
}
