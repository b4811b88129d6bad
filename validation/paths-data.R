# The populations of the mediation studies (validation/paths.R,
# paths-raw.R, paths-power.R), computed without the package: see the header
# of validation/paths.R.

mediation_data <- function(cell) {
  n <- cell$n
  a <- cell$a
  b <- cell$b
  if (cell$shape == "clusters") {
    g <- rep(seq_len(n / 10), each = 10)
    part <- function() sqrt(0.2) * rnorm(n / 10)[g] + sqrt(0.8) * rnorm(n)
    x <- part()
    m <- a * x + sqrt(1 - a^2) * part()
    y <- b * m + sqrt(1 - b^2) * part()
    return(data.frame(x, m, y, g))
  }
  x <- if (cell$shape == "skewed") (rchisq(n, 2) - 2) / 2 else rnorm(n)
  spread <- function(v) if (cell$shape == "skewed") sqrt((1 + v^2) / 2) else 1
  m <- a * x + sqrt(1 - a^2) * rnorm(n) * spread(x)
  y <- b * m + sqrt(1 - b^2) * rnorm(n) * spread(m)
  d <- data.frame(x, m, y)
  if (cell$shape == "fiml") {
    chance <- plogis(-1.1 + 1.2 * x)
    d$m[runif(n) < chance] <- NA
    d$y[runif(n) < chance] <- NA
  }
  d
}

