// Constant-Q magnitudes by direct correlation: one work item per output
// element g, frame f = g / K, bin k = g % K.
//
// Row k of the two tables (H floats each) holds the bin's Hamming-windowed
// complex exponential, cosine part and sine part: n_k taps, then zeros. The
// window is centred on the frame: tap j reads input sample
// location + f * skip + skip / 2 - n_k / 2 + j; samples outside
// [0, inputLength) count as 0. The result is the modulus of the correlation
// times 2 / (sum of the window), so a full-scale sinusoid reads about 1.
//
// Arguments 0 to 2 (r, fsQ, fmin) describe the bins the tables were made
// for; the kernel reads each bin's tap count from its table row instead of
// recomputing it, so host and device always agree on it.
__kernel void constant_q(float r, float fsQ, float fmin, uint skip, int H, uint inputLength,
                         int location, int F, int K,
                         __global const float* sinQ2Pi, __global const float* cosQ2Pi,
                         __global const float* input, __global float* output)
{
    const size_t g = get_global_id(0);
    if (K <= 0 || g >= (size_t)F * (size_t)K)
        return;
    const int f = (int)(g / (size_t)K);
    const int k = (int)(g % (size_t)K);
    __global const float* c = cosQ2Pi + (size_t)k * (size_t)H;
    __global const float* s = sinQ2Pi + (size_t)k * (size_t)H;

    // n = the first tap of the row that is zero in both tables (every tap of
    // the window is non-zero there, every tap after it zero in both).
    int lo = 0, hi = H;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (c[mid] != 0.0f || s[mid] != 0.0f)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int n = lo;

    const long start = (long)location + (long)f * (long)skip + (long)(skip / 2) - (long)(n / 2);
    const long first = start < 0 ? -start : 0;
    const long available = (long)inputLength - start;
    const long last = available < (long)n ? available : (long)n;
    float re = 0.0f, im = 0.0f;
    for (long j = first; j < last; ++j) {
        const float x = input[start + j];
        re += x * c[j];
        im += x * s[j];
    }
    const float scale = n < 2 ? 2.0f : 2.0f / (0.54f * (float)n - 0.46f);
    output[g] = sqrt(re * re + im * im) * scale;
}
