// Statistics routines: a random integer between bounds, log-gamma, the incomplete beta
// function and Pearson's correlation, in single precision. Failures raise CvException.
#pragma once

// low + (high - low) x r / RAND_MAX for r = rand(), truncated toward zero: within the
// bounds, high only when rand() returns its maximum.
int st_random_int(int low, int high);

// ln(gamma(x)) for x > 0 (Lanczos series).
float gammln(float x);

// The continued fraction of the incomplete beta function; raises when it does not
// converge within 100 iterations.
float betacf(float a, float b, float x);

// The regularised incomplete beta function I_x(a, b); x must lie in [0, 1].
float betai(float a, float b, float x);

// Pearson's r of x[1..n] and y[1..n] (element 0 is not read), its significance and
// Fisher's z. Needs at least 3 points and data that is not constant in either array.
void pearsn(float x[], float y[], int n, float* r, float* prob, float* z);
