/* Preloaded into the media server: it shows the server the loopback interface as
 * an ordinary one and hides every other interface, so that the server gathers only
 * 127.0.0.1 candidates (it skips interfaces flagged loopback) and media never leaves
 * the machine. The list keeps its entries so that freeifaddrs() frees it as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stddef.h>
#include <string.h>

int getifaddrs(struct ifaddrs** out) {
    int (*real)(struct ifaddrs**) = (int (*)(struct ifaddrs**))dlsym(RTLD_NEXT, "getifaddrs");
    if (!real) return -1;
    int rc = real(out);
    if (rc != 0) return rc;
    for (struct ifaddrs* ifa = *out; ifa; ifa = ifa->ifa_next) {
        if (ifa->ifa_name && strcmp(ifa->ifa_name, "lo") == 0) {
            ifa->ifa_flags &= ~(unsigned)IFF_LOOPBACK;
        } else {
            ifa->ifa_addr = NULL;
            ifa->ifa_flags &= ~(unsigned)IFF_UP;
        }
    }
    return 0;
}
