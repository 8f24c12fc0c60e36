// Copies of the runs most text consists of, for the Unicode conversions: ASCII
// between UTF-8 and wide text or within UTF-8, code units below U+8000 between
// UTF-16LE and wide text. Each copier takes the `n` elements at `in`, copies the run they start
// with into `out`, and answers the run's length; the conversions decode or
// encode only what lies between the runs. Sixteen elements at a time where the
// processor has SSE2 (whose order is little-endian), one at a time after that.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::text_runs {

static_assert(sizeof(wchar_t) == 4, "wide text holds one code point per element");

#if defined(__SSE2__)
inline __m128i load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
inline void store(void* at, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(at), v); }

// The four 32-bit lanes of a and b, all below `limit`, a power of two.
inline bool below(__m128i a, __m128i b, int limit) {
    const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi32(-limit));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) == 0xFFFF;
}
#endif

// UTF-8 bytes below 0x80 to wide characters.
inline std::size_t widenAscii(const char* in, std::size_t n, wchar_t* out) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= n; k += 16) {
        const __m128i bytes = load(in + k);
        if (_mm_movemask_epi8(bytes) != 0) break;
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        store(out + k, _mm_unpacklo_epi16(lo, zero));
        store(out + k + 4, _mm_unpackhi_epi16(lo, zero));
        store(out + k + 8, _mm_unpacklo_epi16(hi, zero));
        store(out + k + 12, _mm_unpackhi_epi16(hi, zero));
    }
#endif
    for (; k < n && static_cast<unsigned char>(in[k]) < 0x80; ++k) out[k] = static_cast<wchar_t>(in[k]);
    return k;
}

// UTF-8 bytes from 0x20 to 0x7F, the ASCII an XML document carries as it is,
// copied as they are.
inline std::size_t copyPrintableAscii(const char* in, std::size_t n, char* out) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i belowSpace = _mm_set1_epi8(0x1F);
    for (; k + 16 <= n; k += 16) {
        const __m128i bytes = load(in + k);
        // Signed, the bytes from 0x80 are below zero.
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, belowSpace)) != 0xFFFF) break;
        store(out + k, bytes);
    }
#endif
    for (; k < n && static_cast<unsigned char>(in[k]) >= 0x20 && static_cast<unsigned char>(in[k]) < 0x80; ++k)
        out[k] = in[k];
    return k;
}

// Wide characters below U+0080 to UTF-8 bytes.
inline std::size_t narrowAscii(const wchar_t* in, std::size_t n, char* out) {
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        const __m128i a = load(in + k), b = load(in + k + 4), c = load(in + k + 8), d = load(in + k + 12);
        if (!below(a, b, 0x80) || !below(c, d, 0x80)) break;
        store(out + k, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    for (; k < n && static_cast<char32_t>(in[k]) < 0x80; ++k) out[k] = static_cast<char>(in[k]);
    return k;
}

// UTF-16LE code units (2 bytes each at `in`, `n` units) below U+8000 to wide
// characters.
inline std::size_t widenUtf16le(const char* in, std::size_t n, wchar_t* out) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) {
        const __m128i units = load(in + 2 * k);
        if ((_mm_movemask_epi8(units) & 0xAAAA) != 0) break;  // a high byte from 0x80
        store(out + k, _mm_unpacklo_epi16(units, zero));
        store(out + k + 4, _mm_unpackhi_epi16(units, zero));
    }
#endif
    for (; k < n; ++k) {
        const auto u = static_cast<char32_t>(static_cast<unsigned char>(in[2 * k]) |
                                             (static_cast<unsigned char>(in[2 * k + 1]) << 8));
        if (u >= 0x8000) break;
        out[k] = static_cast<wchar_t>(u);
    }
    return k;
}

// Wide characters below U+8000 to UTF-16LE code units (2 bytes each at `out`).
inline std::size_t narrowUtf16le(const wchar_t* in, std::size_t n, char* out) {
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= n; k += 8) {
        const __m128i a = load(in + k), b = load(in + k + 4);
        if (!below(a, b, 0x8000)) break;
        store(out + 2 * k, _mm_packs_epi32(a, b));
    }
#endif
    for (; k < n && static_cast<char32_t>(in[k]) < 0x8000; ++k) {
        out[2 * k] = static_cast<char>(in[k] & 0xFF);
        out[2 * k + 1] = static_cast<char>((in[k] >> 8) & 0xFF);
    }
    return k;
}

// The wide characters beyond the BMP, and so the elements beyond the unsigned
// 16 bits, among the `n` at `in`.
inline std::size_t countBeyondBmp(const wchar_t* in, std::size_t n) {
    std::size_t count = 0, k = 0;
#if defined(__SSE2__)
    // Each lane counts down by one for each of its elements within 16 bits.
    __m128i within = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4)
        within = _mm_add_epi32(within, _mm_cmpeq_epi32(_mm_srli_epi32(load(in + k), 16), _mm_setzero_si128()));
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), within);
    count = k - static_cast<std::size_t>(-(static_cast<std::int64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3]));
#endif
    for (; k < n; ++k) count += static_cast<char32_t>(in[k]) >= 0x10000;
    return count;
}

}  // namespace platform::text_runs
