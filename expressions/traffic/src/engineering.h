// The inner routines of the carried-blocking family.
#pragma once

// 1 / B(n, A), the reciprocal Erlang-B value for real n.
double Eng_inverse_b(double n, double A);
// The offered traffic at which n circuits carry c erlangs (Erlang B, Newton's method).
double Eng_offered_for_carried(double n, double c);
// Stores the Poisson blocking of m circuits offered A erlangs into p and answers the
// carried traffic A (1 - p).
double Eng_poisson_carried(double m, double A, float& p);
// The Poisson blocking of n circuits (rounded to an integer) at A100 hundredths of an erlang.
double Eng_poisson_gos(double n, double A100);
