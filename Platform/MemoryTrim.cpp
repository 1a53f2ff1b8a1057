/*
 * Hands the C library's freed heap memory back to the system.
 */
#include "Platform/MemoryTrim.h"

#include <malloc.h>

namespace nelm {

void returnFreedMemory() { ::malloc_trim(0); }

}  // namespace nelm
