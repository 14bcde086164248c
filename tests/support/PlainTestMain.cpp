#include <gtest/gtest.h>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
#endif

// Flush denormals as the plug-in's audio thread does, or decaying filter states and
// FFT tails run at a fraction of their real speed.
int main (int argc, char** argv)
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
