// When the photos of a snapshot are read, and written, in parallel.
#pragma once

#include <cstddef>

namespace osprane::catalog::internal {

// The photos object is read in parallel when at least this many bytes of
// text remain where it starts and the shared pool has more than one
// worker. Tests lower it to run the parallel reader on small libraries.
std::size_t parallel_photos_from();
void set_parallel_photos_from(std::size_t bytes);
// The length of text each parallel run reads; 0 (the default) chooses it
// from the length of the rest and the number of workers.
std::size_t parallel_run_bytes();
void set_parallel_run_bytes(std::size_t bytes);

// The photos object is written as compact text on the shared pool, blocks
// of photos at a time and joined in order, when the table holds at least
// this many photos, the pool has more than one worker and no write pace
// holds the thread back (a background snapshot writes serially until
// someone waits for it). Tests lower it to write small tables that way.
std::size_t parallel_write_photos_from();
void set_parallel_write_photos_from(std::size_t photos);

}  // namespace osprane::catalog::internal
