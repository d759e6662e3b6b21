#include "imaging/CorrectionPlan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/GeometricCorrection.h"
#include "imaging/InvertPixels.h"
#include "imaging/SampledOffsets.h"

#ifdef FTREADER_X86_VECTORS
#include <immintrin.h>
#endif

namespace ftreader::imaging {

namespace {

constexpr std::uint32_t kWhite = SampledOffsets::kUnsampled;  // a loose pixel no source pixel fills
constexpr std::int64_t kGroup = 16;

// Sources whose offsets fit three bytes: every window of a 640 x 480 frame.
constexpr std::int64_t kLargestTabledSource = std::int64_t{1} << 24;
// Outputs up to four whole frames' pixels; the sizes a corrupt block can
// give (up to 4095 x 65535) are corrected step by step instead of taking
// tables many times the corrected image.
constexpr std::int64_t kLargestTabledOutput = std::int64_t{4} * 640 * 480;

bool fits16(std::int32_t v) { return v > 0 && v <= 0xFFFF; }

// dst[k] = (src[k] ^ mask) for n bytes.
void copyRow(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, std::uint8_t mask) {
    if (mask == 0) {
        std::memcpy(dst, src, n);
        return;
    }
    constexpr std::size_t kRun = 32;
    std::size_t k = 0;
    for (; k + kRun <= n; k += kRun) {
        std::uint8_t values[kRun];
        for (std::size_t i = 0; i < kRun; ++i) values[i] = static_cast<std::uint8_t>(~src[k + i]);
        std::memcpy(dst + k, values, kRun);
    }
    for (; k < n; ++k) dst[k] = static_cast<std::uint8_t>(~src[k]);
}

#ifdef FTREADER_X86_VECTORS

// copyRow for rows of at least 32 bytes, in 32-byte steps, the last one
// ending at the row's end: rows are a few hundred bytes, where a library
// call per row costs as much as the copy.
__attribute__((target("avx2"))) inline void copyRowAvx2(std::uint8_t* dst, const std::uint8_t* src, std::size_t n,
                                                 std::uint8_t mask) {
    const __m256i invert = _mm256_set1_epi8(static_cast<char>(mask));
    // Four loads ahead of their stores, and the last 32 bytes read before
    // any store, so that no load waits on a store to a nearby address.
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + n - 32));
    std::size_t k = 0;
    for (; k + 128 <= n; k += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_xor_si256(a, invert));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k + 32), _mm256_xor_si256(b, invert));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k + 64), _mm256_xor_si256(c, invert));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k + 96), _mm256_xor_si256(d, invert));
    }
    for (; k + 32 <= n; k += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_xor_si256(a, invert));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32), _mm256_xor_si256(last, invert));
}

// Every row's white ends and copy in one AVX2 loop, so that the copies are
// inlined rather than called: a call per row costs as much as its copy.
template <class Row>
__attribute__((target("avx2"))) void rowsAvx2(const Row* rows, std::size_t count, const std::uint8_t* src,
                                              std::uint8_t* dst, std::size_t outW, std::uint8_t mask,
                                              std::uint32_t noCopy) {
    const std::uint8_t white = 255 ^ mask;
    for (std::size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        std::uint8_t* out = dst + i * outW;
        if (row.from > 0) std::memset(out, white, row.from);
        if (row.to < outW) std::memset(out + row.to, white, outW - row.to);
        if (row.copyFrom == noCopy) continue;
        const std::size_t n = row.to - row.from;
        if (n >= 32) {
            copyRowAvx2(out + row.from, src + row.copyFrom, n, mask);
        } else {
            copyRow(out + row.from, src + row.copyFrom, n, mask);
        }
    }
}

__attribute__((target("avx2"))) inline __m256i loadStretches(const std::uint8_t* src, std::uint32_t low,
                                                             std::uint32_t high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + high)), 1);
}

__attribute__((target("avx2"))) inline void storeGroups(std::uint8_t* dst, std::uint32_t low, std::uint32_t high,
                                                        __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + high), _mm256_extracti128_si256(v, 1));
}

// The bytes of groups a and b, one per 128-bit lane: each lane's bytes come
// from its own 16-byte load by one byte shuffle (for two stretches, a second
// load and shuffle whose picks are the other half's, merged by an or: a
// shuffle index with bit 7 set gives 0).
template <bool kTwoStretches>
__attribute__((target("avx2"))) inline __m256i pickTwo(const std::uint8_t* src, const std::uint32_t* baseA,
                                                       const std::uint32_t* baseB, std::size_t a, std::size_t b,
                                                       __m256i picks, __m256i invert) {
    __m256i v = _mm256_shuffle_epi8(loadStretches(src, baseA[a], baseA[b]), picks);
    if constexpr (kTwoStretches) {
        v = _mm256_or_si256(v, _mm256_shuffle_epi8(loadStretches(src, baseB[a], baseB[b]),
                                                   _mm256_xor_si256(picks, _mm256_set1_epi8(static_cast<char>(0x80)))));
    }
    return _mm256_xor_si256(v, invert);
}

template <bool kTwoStretches>
__attribute__((target("avx2"))) void pickGroupsAvx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t count,
                                                    const std::uint32_t* at, const std::uint32_t* baseA,
                                                    const std::uint32_t* baseB, const std::uint8_t* pick,
                                                    std::uint8_t mask) {
    const __m256i invert = _mm256_set1_epi8(static_cast<char>(mask));
    std::size_t g = 0;
    for (; g + 2 <= count; g += 2) {
        const __m256i picks = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick + g * kGroup));
        storeGroups(dst, at[g], at[g + 1], pickTwo<kTwoStretches>(src, baseA, baseB, g, g + 1, picks, invert));
    }
    if (g < count) {
        // The last group alone: both lanes do it, one store.
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pick + g * kGroup));
        const __m256i v = pickTwo<kTwoStretches>(src, baseA, baseB, g, g,
                                                 _mm256_inserti128_si256(_mm256_castsi128_si256(p), p, 1), invert);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at[g]), _mm256_castsi256_si128(v));
    }
}

#endif

// The portable form of the same groups.
void pickGroups(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, const std::uint32_t* at,
                const std::uint32_t* baseA, const std::uint32_t* baseB, const std::uint8_t* pick, std::uint8_t mask) {
    if (baseB == nullptr) {
        for (std::size_t g = 0; g < count; ++g) {
            const std::uint8_t* a = src + baseA[g];
            const std::uint8_t* p = pick + g * kGroup;
            std::uint8_t values[kGroup];
            for (std::int64_t k = 0; k < kGroup; ++k) values[k] = static_cast<std::uint8_t>(a[p[k]] ^ mask);
            std::memcpy(dst + at[g], values, kGroup);
        }
        return;
    }
    for (std::size_t g = 0; g < count; ++g) {
        const std::uint8_t* a = src + baseA[g];
        const std::uint8_t* b = baseB != nullptr ? src + baseB[g] : a;
        const std::uint8_t* p = pick + g * kGroup;
        std::uint8_t values[kGroup];
        for (std::int64_t k = 0; k < kGroup; ++k) {
            values[k] = static_cast<std::uint8_t>(((p[k] & 0x80) != 0 ? b : a)[p[k] & 15] ^ mask);
        }
        std::memcpy(dst + at[g], values, kGroup);
    }
}

// Sixteen bytes from src, each xor mask, to dst: two 8-byte words, which
// compilers join into one 16-byte move where the target has one.
inline void copyPiece(std::uint8_t* dst, const std::uint8_t* src, std::uint64_t mask) {
    std::uint64_t low, high;
    std::memcpy(&low, src, 8);
    std::memcpy(&high, src + 8, 8);
    low ^= mask;
    high ^= mask;
    std::memcpy(dst, &low, 8);
    std::memcpy(dst + 8, &high, 8);
}

}  // namespace

CorrectionPlan::CorrectionPlan(const CorrectionInputs& inputs, VectorPath path) : inputs_(inputs) {
    mask_ = inputs.modelFlag != 0 ? 255 : 0;
    try {
        if (inputs.sensorMode == 1) {
            keystone_ = std::make_unique<KeystoneRows>(inputs.srcWidth, inputs.srcHeight, inputs.targetWidth,
                                                       inputs.outWidth, inputs.outHeight, inputs.keystoneLeft,
                                                       inputs.keystoneRight, inputs.modelFlag, path);
            tabled_ = true;
            return;
        }
        planQuadrilateral(path != VectorPath::baseline && hasAvx2());
    } catch (const std::bad_alloc&) {
        // No memory for the tables: the correction runs step by step.
        keystone_.reset();
        clearTables();
    }
}

void CorrectionPlan::clearTables() {
    tabled_ = false;
    copiedRows_ = 0;
    rows_ = {};
    single_ = {};
    dual_ = {};
    looseDst_ = {};
    looseSrc_ = {};
    pieces_ = {};
}

// The tables follow from where each output pixel comes from, as the
// correction itself samples it, so they give exactly its bytes.
void CorrectionPlan::planQuadrilateral(bool vectors) {
    const CorrectionInputs& in = inputs_;
    if (!fits16(in.outWidth) || !fits16(in.outHeight) || !fits16(in.srcWidth) || !fits16(in.srcHeight)) {
        return;
    }
    const std::int64_t srcBytes = static_cast<std::int64_t>(in.srcWidth) * in.srcHeight;
    if (srcBytes >= kLargestTabledSource) {
        return;
    }
    if (static_cast<std::int64_t>(in.outWidth) * in.outHeight > kLargestTabledOutput) {
        return;
    }
    const auto outW = static_cast<std::size_t>(in.outWidth);
    const std::size_t outBytes = outW * static_cast<std::size_t>(in.outHeight);
    const SampledOffsets sampled(in.srcWidth, in.srcHeight, in.outWidth, in.outHeight, in.cornerPoints);
    std::vector<std::uint32_t> rowOffsets(outW);

    rows_.resize(static_cast<std::size_t>(in.outHeight));
    auto addLoose = [&](std::size_t at, std::uint32_t from) {
        looseDst_.push_back(static_cast<std::uint32_t>(at));
        looseSrc_.push_back(from);
    };
    // The portable form's pieces of one row, its pixels [from, to) starting
    // at output offset rowAt: each piece is copied as 16 bytes, the next
    // starting where the piece ends, so the bytes a copy writes beyond its
    // piece are written again by the pieces, row ends and loose pixels that
    // follow. Pixels those copies cannot give go to the loose list, which
    // is written last: white ones (the piece's bytes for them are any), and
    // those of pieces whose 16 bytes would pass the source's end (read from
    // its last 16 bytes instead) or the output's (not copied at all; these
    // are the last pieces in output order, so no later piece starts past
    // them).
    auto addPieces = [&](std::size_t rowAt, const std::uint32_t* o, std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to;) {
            const std::size_t most = std::min<std::size_t>(kGroup, to - k);
            std::size_t n = 0;
            std::int64_t start = -1;  // the piece's first source offset, once a sampled pixel fixes it
            for (; n < most; ++n) {
                if (o[k + n] == kWhite) continue;
                const std::int64_t at = std::int64_t{o[k + n]} - static_cast<std::int64_t>(n);
                if (start < 0 && at < 0) break;
                if (start >= 0 && at != start) break;
                start = at;
            }
            const bool pastOutput = rowAt + k + kGroup > outBytes;
            const bool pastSource = std::max<std::int64_t>(start, 0) + kGroup > srcBytes;
            for (std::size_t p = k; p < k + n; ++p) {
                if (o[p] == kWhite || pastOutput || pastSource) addLoose(rowAt + p, o[p]);
            }
            if (!pastOutput) {
                const std::int64_t read = pastSource ? srcBytes - kGroup : std::max<std::int64_t>(start, 0);
                pieces_.push_back({static_cast<std::uint32_t>(read), static_cast<std::uint32_t>(rowAt + k)});
            }
            k += n;
        }
    };
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        sampled.row(i, rowOffsets.data());
        const std::uint32_t* o = rowOffsets.data();
        Row& row = rows_[i];
        std::size_t from = 0, to = outW;
        while (from < to && o[from] == kWhite) ++from;
        while (to > from && o[to - 1] == kWhite) --to;
        row.from = static_cast<std::uint32_t>(from);
        row.to = static_cast<std::uint32_t>(to);
        if (from == to) continue;
        // A row that copies one stretch of a source row: crops, shifts and
        // mirrored row orders. A shift left of the source starts with a few
        // pixels that all sample column 0 (positions just below 0 round onto
        // it); those are taken one by one.
        std::size_t straight = to - 1;
        while (straight > from && o[straight - 1] != kWhite && o[straight - 1] + 1 == o[straight]) --straight;
        if (straight - from < kGroup) {
            for (std::size_t k = from; k < straight; ++k) addLoose(i * outW + k, o[k]);
            row.from = static_cast<std::uint32_t>(straight);
            row.copyFrom = o[straight];
            ++copiedRows_;
            continue;
        }
        const auto n = static_cast<std::int64_t>(to - from);
        if (srcBytes < kGroup || (vectors && n < kGroup)) {
            for (std::size_t k = from; k < to; ++k) addLoose(i * outW + k, o[k]);
            continue;
        }
        if (!vectors) {
            addPieces(i * outW, o, from, to);
            continue;
        }
        // Groups of 16 from `from` on; the last ends at `to` and may overlap
        // the one before, which then writes the same bytes twice.
        for (std::int64_t s = 0;; s = std::min(s + kGroup, n - kGroup)) {
            const std::size_t at = from + static_cast<std::size_t>(s);
            const std::uint32_t* g = o + at;
            std::uint32_t lowest = kWhite;
            bool anyWhite = false;
            for (std::int64_t k = 0; k < kGroup; ++k) {
                anyWhite = anyWhite || g[k] == kWhite;
                lowest = std::min(lowest, g[k]);
            }
            // Stretch A: from the lowest offset, pulled back so that its 16
            // bytes lie inside the source; B: the pixels A leaves.
            const auto lastLoad = static_cast<std::uint32_t>(srcBytes - kGroup);
            const std::uint32_t a = std::min(lowest, lastLoad);
            std::uint32_t lowestB = kWhite;
            for (std::int64_t k = 0; k < kGroup && !anyWhite; ++k) {
                if (g[k] - a >= 16) lowestB = std::min(lowestB, g[k]);
            }
            const std::uint32_t b = lowestB == kWhite ? a : std::min(lowestB, lastLoad);
            bool fits = !anyWhite;
            std::uint8_t pick[kGroup];
            for (std::int64_t k = 0; k < kGroup && fits; ++k) {
                if (g[k] - a < 16) {
                    pick[k] = static_cast<std::uint8_t>(g[k] - a);
                } else if (g[k] >= b && g[k] - b < 16) {
                    pick[k] = static_cast<std::uint8_t>(0x80 | (g[k] - b));
                } else {
                    fits = false;
                }
            }
            if (!fits) {
                for (std::int64_t k = 0; k < kGroup; ++k) addLoose(i * outW + at + static_cast<std::size_t>(k), g[k]);
            } else {
                Groups& into = lowestB == kWhite ? single_ : dual_;
                into.dst.push_back(static_cast<std::uint32_t>(i * outW + at));
                into.baseA.push_back(a);
                if (&into == &dual_) into.baseB.push_back(b);
                into.pick.insert(into.pick.end(), pick, pick + kGroup);
            }
            if (s + kGroup >= n) break;
        }
    }
    for (Groups* g : {&single_, &dual_}) {
        g->dst.shrink_to_fit();
        g->baseA.shrink_to_fit();
        g->baseB.shrink_to_fit();
        g->pick.shrink_to_fit();
    }
    pieces_.shrink_to_fit();
    looseDst_.shrink_to_fit();
    looseSrc_.shrink_to_fit();
    tabled_ = true;
}

void CorrectionPlan::applyPieces(const std::uint8_t* src, std::uint8_t* dst) const {
    const std::uint64_t mask = 0x0101010101010101u * mask_;
    const Piece* piece = pieces_.data();
    const Piece* const end = piece + pieces_.size();
    // Four at a time, their table entries read before any store: the
    // copies do not wait on each other.
    for (; end - piece >= 4; piece += 4) {
        const Piece a = piece[0], b = piece[1], c = piece[2], d = piece[3];
        copyPiece(dst + a.to, src + a.from, mask);
        copyPiece(dst + b.to, src + b.from, mask);
        copyPiece(dst + c.to, src + c.from, mask);
        copyPiece(dst + d.to, src + d.from, mask);
    }
    for (; piece != end; ++piece) copyPiece(dst + piece->to, src + piece->from, mask);
}

void CorrectionPlan::applyQuadrilateral(const std::uint8_t* src, std::uint8_t* dst, bool vectors) const {
    const auto outW = static_cast<std::size_t>(inputs_.outWidth);
    const std::uint8_t white = 255 ^ mask_;
    // Tables of the portable form (which has no groups): its pieces first,
    // as the row ends and loose pixels below must write over the bytes the
    // pieces' copies give beyond them.
    if (!pieces_.empty()) applyPieces(src, dst);
#ifdef FTREADER_X86_VECTORS
    if (vectors) {
        rowsAvx2(rows_.data(), rows_.size(), src, dst, outW, mask_, kNoCopy);
    } else
#endif
    {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const Row& row = rows_[i];
            std::uint8_t* out = dst + i * outW;
            if (row.from > 0) std::memset(out, white, row.from);
            if (row.to < outW) std::memset(out + row.to, white, outW - row.to);
            if (row.copyFrom != kNoCopy) copyRow(out + row.from, src + row.copyFrom, row.to - row.from, mask_);
        }
    }
#ifdef FTREADER_X86_VECTORS
    if (vectors) {
        pickGroupsAvx2<false>(src, dst, single_.dst.size(), single_.dst.data(), single_.baseA.data(), nullptr,
                              single_.pick.data(), mask_);
        pickGroupsAvx2<true>(src, dst, dual_.dst.size(), dual_.dst.data(), dual_.baseA.data(), dual_.baseB.data(),
                             dual_.pick.data(), mask_);
    } else
#else
    (void)vectors;
#endif
    {
        pickGroups(src, dst, single_.dst.size(), single_.dst.data(), single_.baseA.data(), nullptr,
                   single_.pick.data(), mask_);
        pickGroups(src, dst, dual_.dst.size(), dual_.dst.data(), dual_.baseA.data(), dual_.baseB.data(),
                   dual_.pick.data(), mask_);
    }
    for (std::size_t k = 0; k < looseDst_.size(); ++k) {
        const std::uint32_t from = looseSrc_[k];
        dst[looseDst_[k]] = from == kWhite ? white : static_cast<std::uint8_t>(src[from] ^ mask_);
    }
}

void CorrectionPlan::apply(const std::uint8_t* src, std::uint8_t* dst, VectorPath path) const {
    const CorrectionInputs& in = inputs_;
    if (keystone_) {
        keystone_->apply(src, dst, path);
        return;
    }
    if (tabled_ && src != nullptr && dst != nullptr) {
        applyQuadrilateral(src, dst, path != VectorPath::baseline && hasAvx2());
        return;
    }
    correctGeometry(src, dst, in.outWidth, in.outHeight, in.srcWidth, in.srcHeight, in.cornerPoints, path);
    if (in.modelFlag != 0) {
        invertPixels(dst, in.outWidth, in.outHeight);
    }
}

std::size_t CorrectionPlan::tableBytes() const {
    if (keystone_) return sizeof(*this) + sizeof(KeystoneRows) + keystone_->bytes();
    return sizeof(*this) + rows_.capacity() * sizeof(Row) + single_.bytes() + dual_.bytes() +
           (looseDst_.capacity() + looseSrc_.capacity()) * sizeof(std::uint32_t) + pieces_.capacity() * sizeof(Piece);
}

}  // namespace ftreader::imaging
