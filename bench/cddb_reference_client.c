/* The reference of bench/cddb_query_bench.sh: one disc looked up over CDDBP with libcddb in
 * one process, as tunoractl does it: connect, greeting, hello (and libcddb's proto), query,
 * read of the first match on the same connection, quit. The disc's title is printed.
 *
 * Usage: cddb_reference_client [--nodelay] HOST PORT TIMEOUT SECONDS OFFSET...
 *   --nodelay  TCP_NODELAY on the connection (see connect below)
 *   SECONDS    the disc length in seconds (lead-out frame / 75), OFFSET the track start frames
 * Exit status: 0 read, 3 no match, 1 any failure, 2 a wrong command line. */
#define _GNU_SOURCE
#include <cddb/cddb.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* libcddb writes each command and its line end in two sends, so Nagle's algorithm holds the
 * line end back until the server's delayed acknowledgement, some 40 ms per step. With
 * --nodelay this program's connect (which libcddb's calls resolve to) turns Nagle off, as
 * tunoractl's socket has it; either way it keeps the socket to send quit on. */
static int no_delay = 0;
static int server_socket = -1;

int connect(int fd, const struct sockaddr* address, socklen_t length) {
    static int (*real_connect)(int, const struct sockaddr*, socklen_t) = NULL;
    if (!real_connect)
        real_connect = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    if (!real_connect)
        return -1;
    if (address->sa_family == AF_INET || address->sa_family == AF_INET6) {
        server_socket = fd;
        if (no_delay) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
    }
    return real_connect(fd, address, length);
}

static int number(const char* text, long* value) {
    char* end = NULL;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && *value >= 0;
}

/* libcddb 1.3.2 closes the connection without quit; the step is done here, sending it and,
 * like tunoractl, not waiting for the goodbye. */
static void quit(void) {
    static const char text[] = "quit\r\n";
    if (server_socket >= 0 && send(server_socket, text, sizeof text - 1, MSG_NOSIGNAL) < 0)
        perror("quit");
}

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "--nodelay") == 0) {
        no_delay = 1;
        first = 2;
    }
    char** arg = argv + first;
    const int count = argc - first;
    long port = 0, timeout = 0, seconds = 0, offset = 0;
    if (count < 5 || !number(arg[1], &port) || !number(arg[2], &timeout) ||
        !number(arg[3], &seconds)) {
        fprintf(stderr, "usage: %s [--nodelay] HOST PORT TIMEOUT SECONDS OFFSET...\n", argv[0]);
        return 2;
    }
    cddb_log_set_level(CDDB_LOG_NONE);
    cddb_disc_t* disc = cddb_disc_new();
    cddb_conn_t* conn = cddb_new();
    if (!conn || !disc)
        return 1;
    for (int i = 4; i < count; ++i) {
        if (!number(arg[i], &offset)) {
            fprintf(stderr, "not a frame offset: %s\n", arg[i]);
            return 2;
        }
        cddb_track_t* track = cddb_track_new();
        cddb_track_set_frame_offset(track, (int)offset);
        cddb_disc_add_track(disc, track);
    }
    cddb_disc_set_length(disc, (unsigned)seconds);
    cddb_disc_calc_discid(disc);

    /* Every lookup goes to the server, as tunoractl's do. */
    cddb_cache_disable(conn);
    cddb_http_disable(conn);
    cddb_set_server_name(conn, arg[0]);
    cddb_set_server_port(conn, (int)port);
    cddb_set_timeout(conn, (unsigned)timeout);
    cddb_set_email_address(conn, "bench@localhost");
    cddb_set_client(conn, "cddbbench", "1.0");

    int status = 1;
    const int matches = cddb_query(conn, disc);
    if (matches == 0) {
        status = 3;
    } else if (matches > 0 && cddb_read(conn, disc)) {
        quit();
        const char* artist = cddb_disc_get_artist(disc);
        const char* title = cddb_disc_get_title(disc);
        printf("%08x %s / %s, %d tracks\n", cddb_disc_get_discid(disc), artist ? artist : "",
               title ? title : "", cddb_disc_get_track_count(disc));
        status = 0;
    } else {
        fprintf(stderr, "%s\n", cddb_error_str(cddb_errno(conn)));
    }
    cddb_destroy(conn);
    cddb_disc_destroy(disc);
    libcddb_shutdown();
    return status;
}
