#' Standard normal draws for the sampler, seeded from R's generator
#'
#' `normal_generator()` makes a generator of standard normals: the
#' Xoshiro256++ generator of the dqrng package with the ziggurat normal
#' distribution of Boost.Random (the pair behind `dqrng::dqrnorm()`),
#' seeded by `seed`. `draw_normals()` fills a matrix from it, column by
#' column, and advances it, so that two calls give the draws of one call of
#' their total size. `normal_seed()` draws such a seed from R's own
#' generator (two integers, as `sample.int()` draws them), so that after
#' `set.seed()` the same seed, and so the same normals, come again.
#'
#' The draws of a seed are the same on every machine (they take 64-bit
#' integer arithmetic and, rarely, `exp()` and `log()` of the math
#' library), whichever lanes the sampler that reads them uses; they equal
#' `dqrng::dqrnorm()` after `dqrng::dqRNGkind("Xoshiro256++")` and
#' `dqrng::dqset.seed(seed)`. A fill takes about 4 ns a value, against
#' about 24 for [stats::rnorm()].
#'
#' @param seed Two integers (neither `NA`), as `normal_seed()` returns.
#' @param generator A generator made by `normal_generator()`.
#' @param rows,cols The shape of the matrix of normals.
#' @param df `Inf` for standard normal columns; a positive number for
#'   multivariate t columns of `df` degrees of freedom: each column of
#'   normals divided by the square root of one chi-square(df) draw over
#'   `df`, drawn from the generator after the column's normals.
#' @return `normal_seed()`: two integers. `normal_generator()`: the
#'   generator, an external pointer of class
#'   `"sorvatkernels_normal_generator"` (valid in this session only).
#'   `draw_normals()`: a `rows` x `cols` matrix.
#' @export
#' @examples
#' set.seed(1)
#' generator <- normal_generator(normal_seed())
#' draw_normals(generator, 3, 2)
normal_generator <- function(seed) {
  if (!is.numeric(seed) || length(seed) != 2 || anyNA(seed) || any(seed != round(seed)) ||
      any(abs(seed) > .Machine$integer.max)) {
    stop("`seed` must be two whole numbers of integer range, not ", describe(seed), ".",
         call. = FALSE)
  }
  structure(NormalGenerator(as.integer(seed)), class = "sorvatkernels_normal_generator")
}

#' @rdname normal_generator
#' @export
normal_seed <- function() NormalSeed()

#' @rdname normal_generator
#' @export
draw_normals <- function(generator, rows, cols, df = Inf) {
  if (!inherits(generator, "sorvatkernels_normal_generator")) {
    stop("`generator` must be made by normal_generator(), not ", describe(generator), ".",
         call. = FALSE)
  }
  rows <- as_count(rows, "rows", 0, .Machine$integer.max)
  cols <- as_count(cols, "cols", 0, .Machine$integer.max)
  if (!is.numeric(df) || length(df) != 1 || is.na(df) || df <= 0) {
    stop("`df` must be a positive number or Inf, not ", describe(df), ".", call. = FALSE)
  }
  DrawNormals(generator, rows, cols, as.double(df))
}
