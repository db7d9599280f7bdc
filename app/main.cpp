#include <malloc.h>

#include "app/Varnock.h"

namespace {

// libpng and zlib take a few hundred KB of state for every file they write
// and give it back when the file is done. Left to its defaults, glibc may
// return that memory to the kernel after one file and fault it in again for
// the next: with thousands of small layers that doubles the run time. Freed
// memory therefore stays with the process (the layer buffers are held to the
// end anyway), and the heap grows in steps of 1 MiB instead of page by page.
void KeepFreedMemory() {
#if defined(__GLIBC__) && defined(M_TRIM_THRESHOLD)
    mallopt(M_MMAP_THRESHOLD, 4 << 20);  // fixed: glibc no longer moves it on its own
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    KeepFreedMemory();
    return varnock::RunVarnock(argc, argv);
}
