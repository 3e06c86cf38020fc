// Block paths built twice, for AVX2 and for the baseline instruction set, the
// copy chosen once when the library is loaded (GNU indirect functions, so ELF
// targets only). The arithmetic is the same in both; the AVX2 copy gains the
// three-operand VEX forms, which drop the register copies that the two-operand
// SSE2 forms need along a serial chain.
// ThreadSanitizer's runtime is not ready when the loader runs the resolvers,
// so thread-sanitized builds keep the baseline copy only.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TESSIC_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSIC_THREAD_SANITIZER 1
#endif
#endif

#if defined(__GNUC__) && defined(__ELF__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && \
    !defined(TESSIC_THREAD_SANITIZER)
#define TESSIC_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TESSIC_AVX2_CLONES
#endif
