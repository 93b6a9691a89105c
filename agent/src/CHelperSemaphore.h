// The streaming helper's machine-wide System V semaphore, seen from the
// agent: opened only to tell whether it exists, never created (a probe that
// created and removed it could take it away from a helper starting at that
// very moment), and removed by its id, so that a set made anew under the same
// key since the probe is never touched.
#pragma once

#include <sys/types.h>

class CHelperSemaphore {
public:
    // 0 and *id set when a set with the key exists; ENOENT when none does;
    // another errno value when it cannot be opened.
    static int Open(key_t key, int* id);
    // Removes the set with that id. 0 or an errno value (EINVAL, EIDRM: gone).
    static int Remove(int id);
};
