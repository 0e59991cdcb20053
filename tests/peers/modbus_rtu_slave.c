/*
 * A Modbus RTU slave on a serial device, for integration tests.
 *
 *   modbus_rtu_slave --device PATH --addr N [--baud 9600] [--parity N|E|O] [--stop 1|2] [--debug]
 *
 * Serves addresses 0..65535 of all four tables with contents a test can predict:
 *   holding[i] = i, input[i] = (i + 1000) & 0xFFFF, coils[i] = i % 2, discrete[i] = (i % 3 == 0).
 * Requests for other slave addresses get no answer. Prints "ready" once the device is open,
 * exits with status 0 on SIGTERM or SIGINT, and with 1 when the device goes away.
 */
#define _GNU_SOURCE
#include <modbus.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

enum { TableSize = 65536 };

static void on_stop_signal(int sig) {
    (void)sig;
    /* libmodbus restarts its wait after a signal, so leave from here. */
    _exit(0);
}

static void usage(const char *argv0) {
    fprintf(stderr,
            "usage: %s --device PATH --addr N [--baud 9600] [--parity N|E|O] [--stop 1|2] [--debug]\n",
            argv0);
}

int main(int argc, char **argv) {
    const char *device = NULL;
    int addr = -1;
    int baud = 9600;
    char parity = 'N';
    int stop = 1;
    int debug = 0;

    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "--debug") == 0) {
            debug = 1;
        } else if (v && strcmp(a, "--device") == 0) {
            device = v;
            ++i;
        } else if (v && strcmp(a, "--addr") == 0) {
            addr = atoi(v);
            ++i;
        } else if (v && strcmp(a, "--baud") == 0) {
            baud = atoi(v);
            ++i;
        } else if (v && strcmp(a, "--parity") == 0) {
            parity = v[0];
            ++i;
        } else if (v && strcmp(a, "--stop") == 0) {
            stop = atoi(v);
            ++i;
        } else {
            usage(argv[0]);
            return 2;
        }
    }
    if (!device || addr < 1 || addr > 247 || baud <= 0 || (parity != 'N' && parity != 'E' && parity != 'O') ||
        (stop != 1 && stop != 2)) {
        usage(argv[0]);
        return 2;
    }

    /* Do not outlive a test that died without stopping us. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    modbus_t *ctx = modbus_new_rtu(device, baud, parity, 8, stop);
    if (!ctx) {
        fprintf(stderr, "modbus_new_rtu: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_debug(ctx, debug);
    if (modbus_set_slave(ctx, addr) != 0) {
        fprintf(stderr, "modbus_set_slave: %s\n", modbus_strerror(errno));
        return 1;
    }

    modbus_mapping_t *map =
        modbus_mapping_new_start_address(0, TableSize, 0, TableSize, 0, TableSize, 0, TableSize);
    if (!map) {
        fprintf(stderr, "modbus_mapping_new: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (int i = 0; i < TableSize; ++i) {
        map->tab_registers[i] = (uint16_t)i;
        map->tab_input_registers[i] = (uint16_t)((i + 1000) & 0xFFFF);
        map->tab_bits[i] = (uint8_t)(i % 2);
        map->tab_input_bits[i] = (uint8_t)(i % 3 == 0);
    }

    if (modbus_connect(ctx) != 0) {
        fprintf(stderr, "cannot open %s: %s\n", device, modbus_strerror(errno));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int rc = modbus_receive(ctx, query);
        if (rc > 0) {
            modbus_reply(ctx, query, rc, map);
        } else if (rc < 0 && (errno == ECONNRESET || errno == EIO || errno == EBADF)) {
            /* The other end of the line is gone. */
            fprintf(stderr, "%s: %s\n", device, modbus_strerror(errno));
            break;
        }
        /* rc == 0: a request for another slave; other errors (bad checksum, garbage) are
           dropped like a real device would. */
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 1;
}
