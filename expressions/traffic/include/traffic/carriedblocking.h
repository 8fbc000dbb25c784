// Blocking probability for carried traffic: an engineering family of traffic routines of
// its own, apart from the GOS operations. The Erlang-B routines take the number of
// circuits as a real number (Erlang B extended through the incomplete gamma function);
// probabilities are single precision and loads are passed in hundredths of an erlang.
// All routines are pure; a routine without an error channel answers degenerate input with
// its special values (0, 1, 100 x n) and stops a search that does not converge at its step
// limit.
#pragma once

class DoubleValue;

// The blocking of N circuits that carry C erlangs; null when C is negative, not finite or
// more than N, or when the computation fails.
DoubleValue cvProbabilityOfBlockingE(int N, double C);
DoubleValue cvProbabilityOfBlockingP(int N, double C);

// Erlang / Poisson blocking of n circuits carrying c100 hundredths of an erlang; the third
// parameter is not used.
float Eng_p_of_b(double n, double c100, double);
float Eng_p_of_b_p(double n, double c100, double);

// The offered traffic, in hundredths of an erlang, at which n circuits reach the grade of
// service g: Erlang B, Poisson, and the Poisson one when `poisson` is not 0.
double Eng_cap_b(double n, double g);
double Eng_cap_p(double n, double g);
double Eng_eng_cap(double n, double g, int poisson);
