// The reference (Fortran) BLAS entry points that the dense kernels call.
// Every argument is passed by address, as Fortran does.
#pragma once

extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);
}
