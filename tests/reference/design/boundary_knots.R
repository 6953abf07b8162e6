# The boundary knots of a spline's knot placement: the data's extreme moved
# out by the smallest step of 1.110223024625157e-13 times a power of 10 that
# changes it. Sourced by the reference scripts of this folder.
offset_below <- function(a) {
  d <- 1.110223024625157e-13
  while (a - d >= a) d <- 10 * d
  a - d
}
offset_above <- function(b) {
  d <- 1.110223024625157e-13
  while (b + d <= b) d <- 10 * d
  b + d
}
