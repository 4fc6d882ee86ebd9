/* The bare C server the request-cost benchmark measures the service against: one client at a
 * time, it accepts, reads one request line, writes the same four system-log lines the service
 * writes for a STATUS (no tunnel) or a DISCONNECT (no tunnel), replies and closes.
 *   quillwort_baseline_server PORT   (listens on 127.0.0.1:PORT) */
#define _GNU_SOURCE /* accept4 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

static int listen_on_loopback(int port) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reuse = 1;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 4096) != 0) {
        return -1;
    }
    return listener;
}

/* Reads up to the first line end; the number of bytes read, or -1. */
static long read_line(int client, char* line, size_t room) {
    size_t length = 0;
    while (length < room) {
        ssize_t got = read(client, line + length, room - length);
        if (got <= 0) {
            return -1;
        }
        length += (size_t)got;
        if (memchr(line, '\n', length) != NULL) {
            return (long)length;
        }
    }
    return -1;
}

/* Serves one client and closes its connection. */
static void serve(int client) {
    char line[1024];
    long length = read_line(client, line, sizeof line);
    if (length < 0) {
        close(client);
        return;
    }
    syslog(LOG_NOTICE, "request read: %ld bytes", length);
    const char* reply = "ERROR,UNKNOWN_COMMAND\n";
    if (strncmp(line, "STATUS\n", 7) == 0) {
        syslog(LOG_NOTICE, "request status: %s", "no connection");
        reply = "OK,NONE\n";
        syslog(LOG_NOTICE, "Success sending status response");
    } else if (strncmp(line, "DISCONNECT\n", 11) == 0) {
        syslog(LOG_NOTICE, "request disconnet vpn");
        reply = "OK\n";
        syslog(LOG_NOTICE, "Success sednding OK response  ");
    }
    ssize_t written = write(client, reply, strlen(reply));
    close(client);
    if (written >= 0) {
        syslog(LOG_NOTICE, "Quitting Accept Call");
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    openlog("quillwortd", LOG_PID, LOG_DAEMON);
    int listener = listen_on_loopback(atoi(argv[1]));
    if (listener < 0) {
        perror("listen");
        return 1;
    }
    for (;;) {
        int client = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (client >= 0) {
            serve(client);
        }
    }
}
