// Many runs of successors merged into one set without duplicates, on worker threads.
#pragma once

#include <vector>

#include "batch/packed_position.h"
#include "batch/pool.h"

namespace quelmora::batch {

// The union of the runs in the set's order (SetOrder), each position once; empties the runs.
// Each run is scattered by bucket into one array, and each bucket rid of duplicates and sorted on
// its own, on the pool's threads (null: on the calling thread). Throws std::bad_alloc.
std::vector<PackedPosition> merge_unique(std::vector<std::vector<PackedPosition>>& runs, WorkerPool* pool);

}  // namespace quelmora::batch
