#' Admissible covariance half-vectors from candidate parameter rows
#'
#' Makes the candidate parameter rows `theta + t(root) %*% normals[, i]` of
#' a linear regression of y on k regressors, keeps those whose implied
#' covariance matrix of (y, x1, ..., xk) is finite and positive definite, and
#' returns the half-vectors of those matrices, in the order of the
#' candidates, and on request the kept candidates themselves.
#'
#' A parameter row holds the k slopes, the error variance and the half-vector
#' of the regressors' covariance matrix Sxx (the lower triangle with the
#' diagonal, column by column). Its implied covariance matrix has var(y) =
#' beta' Sxx beta + sigma2 and cov(x, y) = Sxx beta. A candidate is kept when
#' the Cholesky factorization of that matrix, regressors first, has finite
#' positive pivots.
#'
#' @param normals A q x m matrix of standard normals, a column per
#'   candidate, q = (k + 1)(k + 2) / 2.
#' @param root A q x q matrix B with `t(B) %*% B` the covariance of the
#'   candidates; when it is upper triangular (a Cholesky factor) only its
#'   upper triangle is read.
#' @param theta The centre of the candidates, a parameter row of length q.
#' @param k The number of regressors.
#' @param lanes The kernel: `0` for the fastest this processor runs, `2` for
#'   two draws side by side (every processor), `4` for four (x86-64 with
#'   AVX2; see [sampler_lanes()]). They give identical half-vectors and keep
#'   the same candidates, even those within rounding of the boundary: both
#'   round every product before adding it (no fused multiply-adds) and sum in
#'   the same order, so a seeded run gives the same draws on every machine
#'   whose compiler and arithmetic follow IEEE 754 double precision.
#' @param candidates `FALSE` for the half-vectors alone, `TRUE` for the kept
#'   candidates as well (for statistics that need a draw's parameter row,
#'   not only its covariance matrix).
#' @return A matrix of q columns with a row per admissible candidate; with
#'   `candidates = TRUE`, a list of that matrix (`vech`) and of the
#'   admissible candidates in the same order (`candidates`, a matrix of q
#'   columns whose row i is the parameter row that gave row i of `vech`).
#' @export
#' @examples
#' theta <- c(0.5, 0.3, 1, 1, 0.2, 1) # k = 2
#' normals <- matrix(rnorm(6 * 5), 6)
#' sample_admissible_vech(normals, chol(diag(0.01, 6)), theta, 2)
sample_admissible_vech <- function(normals, root, theta, k,
                                   lanes = getOption("sorvatkernels.lanes", 0L),
                                   candidates = FALSE) {
  k <- as_count(k, "k", 1, 65534)
  q <- (k + 1) * (k + 2) / 2
  if (!is.numeric(theta) || length(theta) != q) {
    stop("`theta` must be a numeric vector of length (k + 1)(k + 2) / 2 = ", q, ", not ",
         describe(theta), ".", call. = FALSE)
  }
  normals <- as_double_matrix(normals, "normals", rows = q)
  root <- as_double_matrix(root, "root", rows = q)
  if (ncol(root) != q) stop("`root` must be a ", q, " x ", q, " matrix.", call. = FALSE)
  lanes <- as_lanes(lanes)
  check_flag(candidates, "candidates")
  SampleAdmissibleVech(normals, root, as.double(theta), k, lanes, candidates)
}

#' Lane counts of the sampler on this processor
#'
#' @return The values of `lanes` that [sample_admissible_vech()] can use
#'   here: always 2, and 4 where the processor and the build have four-lane
#'   (AVX2) vectors. The kernels give the same draws.
#' @export
#' @examples
#' sampler_lanes()
sampler_lanes <- function() SamplerLanes()
