#include "batch/info_set.h"

#include <algorithm>
#include <memory>
#include <new>

#include "batch/rng.h"
#include "core/movegen.h"
#include "core/play.h"

namespace quelmora::batch {
namespace {

// Positions per block: the unit that a thread claims, whose successors are added to the new set
// together. A piece of the expansion holds kPiecePerThread positions per thread, a few
// milliseconds of work.
constexpr std::size_t kBlock = 256;
constexpr std::size_t kPiecePerThread = 4096;

// The channel of counts[s * 13 + channel] for a packed square.
constexpr unsigned channel_of(unsigned code, Square s) {
    if (code == packing::kEnPassantPawn) return rank_of(s) == 3 ? 1 : 7;
    if (code >= packing::kCastlingRook) return 1 + Rook + 6 * (code - packing::kCastlingRook);
    return code;
}

// Keeps k of the positions, each subset of k equally likely, in their order: each is kept with
// the chance that the places still to fill have among the positions still to look at.
// Each is copied to the next free place whether kept or not, the place taken only if it is: a
// branch on a chance of about k / n would be mispredicted on every other position.
void keep_uniform_subset(Positions& v, std::size_t k, GameRng& rng) {
    const std::size_t n = v.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n && kept < k; ++i) {
        v[kept] = v[i];
        kept += rng.below(n - i) < k - kept;
    }
    v.resize(k);
}

bool lands_on_king(const Position& p, MoveRecord m, Colour owner) { return contains(pieces_of(p, King, owner), m.to); }

bool is_listed(const Position& p, MoveRecord move) {
    std::array<MoveRecord, kMaxMoves> moves;
    const std::size_t n = generate_moves(p, moves.data());
    return std::find(moves.begin(), moves.begin() + n, move) != moves.begin() + n;
}

}  // namespace

InfoSet::InfoSet(Colour side, const Position& start, std::size_t max_size, std::uint64_t seed)
    : side_(side), to_move_(start.side_to_move), positions_{pack(start)}, max_size_(max_size), seed_(seed) {}

bool InfoSet::contains(const Position& p) const {
    // A set reaches its positions by listed moves alone, so each keeps its rights' pieces at home,
    // which a packed position takes for granted: a right without them is in no set.
    if (p.side_to_move != to_move_ || !castling_pieces_at_home(p, White) || !castling_pieces_at_home(p, Black))
        return false;
    return std::binary_search(positions_.begin(), positions_.end(), pack(p), SetOrder{});
}

void InfoSet::count_squares(std::uint64_t* counts) const {
    std::fill(counts, counts + 64 * 13, 0);
    for (const PackedPosition& packed : positions_)
        for (Square s = 0; s < 64; ++s) ++counts[s * 13 + channel_of(packed.at(s), s)];
}

InfoSetUpdate::InfoSetUpdate(const InfoSet& set, std::optional<MoveRecord> own_move, const Sighting& sighting)
    : set_(set),
      own_move_(own_move),
      sighting_(sighting),
      expanding_(own_move || set.to_move_ != set.side_),
      // Room for four successors of each position from the start: the sets measured had some
      // three distinct ones each, and a bucket that has to grow keeps every thread that adds to
      // it waiting while it does. Room left unused costs its slots alone.
      distinct_(4 * set.size()) {
    if (own_move && set.to_move_ != set.side_) {
        refusal_ = Refusal::WrongTurn;
        stage_ = Stage::Done;
    }
}

void InfoSetUpdate::expand(std::size_t begin, std::size_t end, BucketedRun& out) {
    const Colour us = set_.side_, them = opponent(us);
    std::uint64_t tried = 0;
    out.clear();
    for (std::size_t i = begin; i < end; ++i) {
        Position p = set_.position(i);
        if (own_move_) {
            if (!is_listed(p, *own_move_)) {
                illegal_.store(true, std::memory_order_relaxed);
                continue;
            }
            if (lands_on_king(p, *own_move_, them)) continue;  // that game has ended
            make_move(p, *own_move_);
        }
        if (!expanding_) {
            ++tried;
            if (reproduces(p, sighting_)) out.add(pack(p));
            continue;
        }
        std::array<MoveRecord, kMaxMoves> moves;
        const std::size_t n = generate_moves(p, moves.data());
        for (std::size_t k = 0; k < n; ++k) {
            if (lands_on_king(p, moves[k], us)) continue;
            Position next = p;
            make_move(next, moves[k]);
            ++tried;
            if (reproduces(next, sighting_)) out.add(pack(next));
        }
    }
    tried_.fetch_add(tried, std::memory_order_relaxed);
}

template <typename Item>
void InfoSetUpdate::share(std::size_t n, int threads, std::size_t per_thread, Item item) {
    std::atomic<bool> out_of_memory{false};
    auto work = [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            try {
                item(j);
            } catch (const std::bad_alloc&) {
                out_of_memory.store(true, std::memory_order_relaxed);
            }
        }
    };
    // A thread started for fewer items costs more than it saves.
    const int used = std::min<int>(threads, int(n / per_thread));
    if (used <= 1)
        work(0, n);
    else
        pool_for(used).run(n, work, per_thread);
    if (out_of_memory.load()) throw std::bad_alloc();
}

InfoSetUpdate::Scratch& InfoSetUpdate::take_scratch() {
    // There is one for each thread that can run a block, so the search ends within a round.
    for (int i = 0;; i = (i + 1) % scratch_count_)
        if (!scratch_[i].taken.exchange(true, std::memory_order_acquire)) return scratch_[i];
}

void InfoSetUpdate::expand_piece(int threads) {
    if (scratch_count_ < threads) {
        scratch_.reset(new Scratch[std::size_t(threads)]);
        scratch_count_ = threads;
    }
    const std::size_t total = set_.positions_.size();
    const std::size_t begin = next_, end = std::min(total, begin + kPiecePerThread * std::size_t(threads));
    share((end - begin + kBlock - 1) / kBlock, threads, 4, [&](std::size_t j) {
        Scratch& scratch = take_scratch();
        const struct Give {
            std::atomic<bool>& taken;
            ~Give() { taken.store(false, std::memory_order_release); }
        } give{scratch.taken};
        const std::size_t from = begin + j * kBlock;
        expand(from, std::min(end, from + kBlock), scratch.run);
        scratch.run.sort();
        distinct_.add(scratch.run);
    });
    next_ = end;
    if (next_ < total) return;
    if (illegal_.load()) {
        refusal_ = Refusal::IllegalMove;
        stage_ = Stage::Done;
        return;
    }
    merged_.resize(distinct_.place());
    stage_ = Stage::Sorting;
    next_ = 0;
}

void InfoSetUpdate::sort_piece(int threads) {
    // Sorting a bucket of a set of 100,000 positions costs a tenth of expanding a block.
    constexpr std::size_t kBucketsPerThread = 16;
    const std::size_t end = std::min<std::size_t>(kBuckets, next_ + kBucketsPerThread * std::size_t(threads));
    share(end - next_, threads, 1,
          [&, begin = next_](std::size_t j) { distinct_.move_to(unsigned(begin + j), merged_.data()); });
    next_ = end;
    if (next_ == kBuckets) stage_ = Stage::Done;
}

void InfoSetUpdate::run_piece(int threads) {
    switch (stage_) {
        case Stage::Expanding: return expand_piece(threads);
        case Stage::Sorting: return sort_piece(threads);
        case Stage::Done: return;
    }
}

WorkerPool& InfoSetUpdate::pool_for(int threads) {
    if (!pool_ || pool_->threads() < threads) pool_ = std::make_unique<WorkerPool>(threads);
    return *pool_;
}

InfoSetUpdate::Refusal InfoSetUpdate::commit(InfoSet& set) {
    if (refusal_ != Refusal::None) return refusal_;
    if (merged_.empty()) return refusal_ = set.exact_ ? Refusal::Empty : Refusal::Lost;
    if (merged_.size() > set.max_size_) {
        GameRng rng(set.seed_, set.updates_);
        keep_uniform_subset(merged_, set.max_size_, rng);
        merged_.shrink_to_fit();
        set.exact_ = false;
    }
    set.positions_ = std::move(merged_);
    set.to_move_ = set.side_;
    set.tried_ = tried_.load();
    ++set.updates_;
    return Refusal::None;
}

}  // namespace quelmora::batch
