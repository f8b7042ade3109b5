/* The system credential store and the browser launch, for sign-in.
 *
 * yalo_credential keeps one secret blob per name (Secret Service on Linux, never a
 * clear-text file). Operation 0 reads the blob into the buffer and answers its size
 * (-1 when it is longer than `length`, the buffer then untouched); 1 creates or
 * replaces the entry with `length` bytes of the buffer and answers 0; 2 deletes it and
 * answers 0. A missing entry answers -25300 (read and delete). An operation that fails
 * because the desktop has no credential store at all (no session bus, or no Secret
 * Service or wallet on it) answers -25291, so that callers can tell it from a store
 * that refused; every other failure -1, among them a name that is null, empty or not
 * valid UTF-8, and a process without a Qt application object. May be called from any thread but the one running the Qt event
 * loop's current modal wait; it blocks until the store answers.
 *
 * yalo_open_url hands an address to the desktop's URL opener: only https addresses,
 * and plain http to the host 127.0.0.1 exactly. 1 when it was handed over, else 0.
 */
#ifndef YALO_CREDENTIAL_H
#define YALO_CREDENTIAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YALO_CREDENTIAL_NOT_FOUND (-25300)
#define YALO_CREDENTIAL_NO_STORE (-25291)

int32_t yalo_credential(int32_t operation, const char* name, uint8_t* buffer, int32_t length);
int32_t yalo_open_url(const char* url);

#ifdef __cplusplus
}
#endif

#endif
