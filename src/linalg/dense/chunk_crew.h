// A crew of the kernel's workers for passes made of many short batches of
// chunks (a sampler's likelihood evaluations, each a batch of tens of
// chunks): the workers are queued once and stay until the crew stops, so a
// batch goes through neither the pool's queue nor its completion event.
//
// A batch is published by raising a ticket that carries its number, its
// chunk count and the next chunk to claim; every thread, the calling one
// included, claims chunks from it until none is left, so a batch never
// waits for a worker that the system has not scheduled, only for chunks
// already claimed. Between batches a worker spins for a while, then sleeps
// until the next; a worker that came too late for any chunk of a batch
// spins less, to not at all, so that batches too short for the crew, or a
// system busy with other work, cost its cores little. The caller waits for
// claimed chunks spinning for a while, then asleep. Which thread runs which
// chunk varies; a job that writes only its own chunk's results gives the
// same numbers however it is run. A caller that has run several batches
// in a row alone runs the next ones without the crew, a run that doubles
// while the crew, tried again after it, still proves no help.
#pragma once

#include <cstdint>

#include "linalg/dense/puddle_pool.h"

namespace tavro {

struct ChunkCrew;

// The most chunks of one batch.
inline constexpr std::int32_t kCrewMaxChunks = 255;

// A crew of threads - 1 workers beside the calling thread, or null when
// threads < 2 or no pool can be had (the caller then runs its batches
// itself).
ChunkCrew* start_chunk_crew(std::int32_t threads);

// Calls job(data, k) for k = 0 .. count - 1 (count <= kCrewMaxChunks) on
// the crew and the calling thread, or in order on the calling thread when
// crew is null, and returns when every call has returned. Jobs must not
// throw.
void run_crew_batch(ChunkCrew* crew, std::int32_t count, ChunkJob job, void* data);

// Stops the workers and releases the crew (null: nothing).
void stop_chunk_crew(ChunkCrew* crew);

}  // namespace tavro
