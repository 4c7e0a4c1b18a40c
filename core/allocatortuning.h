#pragma once
// The program's allocator settings: the pictures it decodes, scales and
// writes pass through buffers of a few megabytes, and mapping such a buffer
// anew for every picture, or handing freed memory back only to fault it in
// again for the next, cost more than the work done in it.

namespace fw {

// Buffers below 8 MB come from the allocator's heaps and are reused; only
// larger ones are mapped of their own and go back to the system when freed.
// Up to 64 MB freed at the top of a heap is kept for what comes next, and a
// heap grows 16 MB beyond what it needs: growing or shrinking it takes the
// address space's lock, which the window's thread then waits for behind
// workers faulting in their memory. With
// arenas > 0 the allocator also keeps at most that many arenas (at least
// two), set by the first such call. Both hold for the whole program.
void TuneAllocator(int arenas = 0);

// Hands the memory the heaps hold free back to the system. A long run of
// work on several arenas otherwise keeps what each once held free, and the
// memory kept grows with the run's length rather than with its work.
void ReleaseFreeHeapMemory();

} // namespace fw
