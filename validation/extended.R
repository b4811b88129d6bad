# Coverage of the 95% intervals of mc_standardized() on designs where the
# method is strained, against the percentile bootstrap on the same
# replications:
#   Rscript validation/extended.R [replications] [draws] [resamples] [cores] [out]
# (from the repository root; installs sorvat from this checkout first; the
# replications run through the future framework, see validation/common.R).
# A method that errors on a replication (HC4 refuses a fit with a row whose
# leverage weight exceeds (10 n)^2) leaves that replication out of its
# coverage; the per-statistic file counts them ("refused") and
# extended-errors.csv (beside `out`) gives their messages. "hc4 or advised
# type" is what the user who follows the refusal's advice gets: HC4, else
# HC3, else HC0.
#
# Designs (population values computed here in base R, without the package):
#   leverage:  x1 lognormal (log-sd 0.5), x2 = x1^2, x3 normal; normal errors;
#              a few points of very high leverage, as in mpg ~ poly(hp, 2) + wt;
#   lognormal: three lognormal regressors (correlation 0.3 on the log scale),
#              normal errors whose variance grows linearly with x1;
#   binary:    x1 Bernoulli(0.2), x2 normal shifted by x1, x3 Bernoulli(0.5);
#              normal errors;
#   t3:        three normal regressors (correlation 0.3), t(3) errors;
#   k8:        eight normal regressors (correlation 0.3), normal errors;
#   mtcars:    rows drawn with replacement from the 32 cars' (poly(hp, 2), wt),
#              the columns of lm(mpg ~ poly(hp, 2) + wt, mtcars), with that
#              fit's slopes and normal errors of its residual variance; one car
#              has leverage 0.736 in the data; n = 32 to 256.
# Every error has variance 1 and mean 0 given the regressors.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 500L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
resamples <- if (length(args) >= 3) as.integer(args[3]) else 499L
cores <- if (length(args) >= 4) as.integer(args[4]) else max(1L, parallel::detectCores() - 2L)
out <- if (length(args) >= 5) args[5] else file.path("validation", "extended-by-statistic.csv")
ns <- if (nzchar(Sys.getenv("SORVAT_VALIDATION_N"))) {
  as.integer(strsplit(Sys.getenv("SORVAT_VALIDATION_N"), ",")[[1]])
} else c(50L, 80L, 160L, 400L)
designs_wanted <- Sys.getenv("SORVAT_VALIDATION_DESIGNS")
source(file.path("validation", "common.R"))
setup_validation(cores, c("boot"))

types <- c("hc4", "hc3", "hc5", "hc0", "normal")

# Candidates that are not types of the package, their omega computed here:
# HC4 as it was (leverage weights on every block of the fourth moments, the
# regressors' covariances included), and HC4 with each weight capped (by
# default at 16, the weight HC4 gives a point of leverage 0.5;
# SORVAT_VALIDATION_CAPS="16,32" for several) on the rows of the slopes and
# the residual variance alone, as the package weights HC4.
# omega is the sandwich J Gamma J' / n: Gamma the cross-products over n of
# the rows' deviations d_i - dbar (the half-vector of their centred
# cross-products about its mean), J the Jacobian of the parameter row at the
# covariance matrix with divisor n; a row's weight w_i enters as sqrt(w_i)
# on its influence (d_i - dbar)' J' in the rows of the blocks it weights.
# The rows of the residual variance and of the regressors' covariances are
# then rescaled to the divisors of the parameter row (n - k - 1 and n - 1).
# (each function is self-contained, its cap and blocks in its own
# environment: a worker receives it without the script's other globals)
hc4_variant <- function(cap, every_block) {
  force(cap)
  force(every_block)
  function(e) {
    n <- e$n
    k <- e$k
    w <- pmin(cap, 1 / (1 - e$h)^pmin(4, n * e$h / (k + 1)))
    centred <- sweep(e$z, 2, colMeans(e$z))
    pairs <- sorvat:::vech_pairs(k + 1)
    d <- centred[, pairs[, 1], drop = FALSE] * centred[, pairs[, 2], drop = FALSE]
    jac <- sorvat:::theta_jacobian(crossprod(centred) / n)
    influence <- sweep(d, 2, colMeans(d)) %*% t(jac)
    weighted <- if (every_block) seq_len(ncol(influence)) else seq_len(k + 1)
    influence[, weighted] <- influence[, weighted] * sqrt(w)
    ratios <- c(rep(1, k), n / (n - k - 1), rep(n / (n - 1), k * (k + 1) / 2))
    crossprod(influence) / n^2 * outer(ratios, ratios)
  }
}
variants <- list(`hc4 every block` = hc4_variant(Inf, TRUE))
caps <- as.numeric(strsplit(Sys.getenv("SORVAT_VALIDATION_CAPS", "16"), ",")[[1]])
for (cap in caps) {
  variants[[if (length(caps) == 1) "hc4 capped" else paste("hc4 capped", cap)]] <-
    hc4_variant(cap, FALSE)
}
if (nzchar(Sys.getenv("SORVAT_VALIDATION_TYPES"))) {
  types <- strsplit(Sys.getenv("SORVAT_VALIDATION_TYPES"), ",")[[1]]
  variants <- variants[setdiff(names(variants), "hc4 every block")]
}

# The intervals of a candidate: the package's estimation of the fit, rebuilt
# through its constructor with the candidate's omega and its root (the rows'
# shares of the slopes' variance and the whitened omega, which belong to the
# package's omega, left out), and its draws. The estimation is HC0's, which
# weights no row by its leverage: the package refuses HC4 on a row of
# leverage near 1 (see leverage_weights()), which a capped weight keeps in
# bounds; theta, the scales and the degrees of freedom are those of HC4.
variant_interval <- function(fit, omega_of) {
  data <- sorvat:::regression_data(fit)
  scales <- sorvat:::column_scales(data$z, data$names)
  z <- sweep(data$z, 2, scales, "/")
  base <- sorvat:::estimation_of_data(data, "hc0", scales)
  omega <- omega_of(list(z = z, h = unname(stats::hatvalues(fit)), n = nrow(z), k = ncol(z) - 1))
  est <- sorvat:::new_estimation(base$theta, omega, sorvat:::omega_root(omega), base$sigma,
                                 base$scales, base$n, base$k, c(base$outcome, base$regressors),
                                 base$terms, base$type, base$df, base$refit, base$clusters,
                                 base$na_dropped)
  settings <- sorvat:::check_settings(draws, 0.95, NULL, type = base$type)
  sampled <- sorvat:::sample_estimation(est, settings)
  list(ci = t(apply(sampled$stats, 2, stats::quantile, c(0.025, 0.975), names = FALSE)),
       share = sampled$inadmissible / (sampled$inadmissible + draws))
}

# Moments of exp(s w), w standard normal: E exp(m s w) = exp(m^2 s^2 / 2).
lognormal_moment <- function(m, s) exp(m^2 * s^2 / 2)

mixing <- function(k, rho) {
  R <- matrix(rho, k, k)
  diag(R) <- 1
  R
}

# Each design: the regressors' population covariance, the slopes, and a
# generator of one sample of n rows (regressors as a matrix, errors).
designs <- list(
  leverage = local({
    s <- 0.5
    m <- vapply(1:4, lognormal_moment, 0, s = s)
    sxx <- diag(3)
    sxx[1, 1] <- m[2] - m[1]^2
    sxx[1, 2] <- sxx[2, 1] <- m[3] - m[1] * m[2]
    sxx[2, 2] <- m[4] - m[2]^2
    list(sxx = sxx, beta = c(-2, 0.35, -0.4), draw = function(n) {
      x1 <- exp(s * stats::rnorm(n))
      list(x = cbind(x1, x1^2, stats::rnorm(n)), e = stats::rnorm(n))
    })
  }),
  lognormal = local({
    R <- mixing(3, 0.3)
    U <- chol(R)
    sxx <- exp(1) * (exp(R) - 1)
    list(sxx = sxx, beta = c(0.4, 0.3, 0.2), draw = function(n) {
      x <- exp(matrix(stats::rnorm(3 * n), n) %*% U)
      # variance proportional to x1, mean 1
      list(x = x, e = stats::rnorm(n) * sqrt(x[, 1] / exp(0.5)))
    })
  }),
  binary = local({
    sxx <- diag(c(0.16, 1 + 0.16, 0.25))
    sxx[1, 2] <- sxx[2, 1] <- 0.16
    list(sxx = sxx, beta = c(0.5, 0.3, 0.2), draw = function(n) {
      x1 <- stats::rbinom(n, 1, 0.2)
      list(x = cbind(x1, x1 + stats::rnorm(n), stats::rbinom(n, 1, 0.5)), e = stats::rnorm(n))
    })
  }),
  t3 = local({
    R <- mixing(3, 0.3)
    U <- chol(R)
    list(sxx = R, beta = c(0.4, 0.2, 0.1), draw = function(n) {
      list(x = matrix(stats::rnorm(3 * n), n) %*% U, e = stats::rt(n, 3) / sqrt(3))
    })
  }),
  mtcars = local({
    x <- cbind(stats::poly(datasets::mtcars$hp, 2), datasets::mtcars$wt)
    fit <- stats::lm(datasets::mtcars$mpg ~ x)
    N <- nrow(x)
    s <- stats::sigma(fit)
    list(sxx = stats::cov(x) * (N - 1) / N, beta = unname(stats::coef(fit)[-1]) / s,
         ns = c(32L, 64L, 128L, 256L), draw = function(n) {
           list(x = x[sample.int(N, n, replace = TRUE), , drop = FALSE] / 1, e = stats::rnorm(n))
         })
  }),
  k8 = local({
    R <- mixing(8, 0.3)
    U <- chol(R)
    list(sxx = R, beta = c(0.4, 0.3, 0.25, 0.2, -0.2, -0.3, 0.1, 0.05), draw = function(n) {
      list(x = matrix(stats::rnorm(8 * n), n) %*% U, e = stats::rnorm(n))
    })
  })
)
if (nzchar(designs_wanted)) designs <- designs[strsplit(designs_wanted, ",")[[1]]]

population_sigma <- function(design) {
  sxy <- drop(design$sxx %*% design$beta)
  rbind(c(sum(design$beta * sxy) + 1, sxy), cbind(sxy, design$sxx))
}

statistic_names <- function(k) {
  c(paste0("betastar x", 1:k), "rsq", paste0("spcor x", 1:k), paste0("pcorsq x", 1:k))
}

bootstrap_interval <- function(z) {
  b <- boot::boot(z, function(z, i) {
    out <- tryCatch(true_statistics(stats::cov(z[i, ])), error = function(e) NULL)
    if (is.null(out)) rep(NA_real_, 3 * (ncol(z) - 1) + 1) else out
  }, R = resamples)
  t(apply(b$t, 2, stats::quantile, c(0.025, 0.975), na.rm = TRUE, names = FALSE))
}

# One replication: for every method the interval of every statistic, the
# estimate and the share of inadmissible candidates.
one_replication <- function(design, n, truth) {
  sample <- design$draw(n)
  d <- data.frame(y = drop(sample$x %*% design$beta) + sample$e, sample$x)
  names(d) <- c("y", paste0("x", seq_len(ncol(sample$x))))
  fit <- stats::lm(y ~ ., data = d)
  estimate <- true_statistics(stats::cov(as.matrix(d)))
  # a method that errors (a refusal of rows of high leverage, say) keeps its
  # message, which the cell's refusals file counts
  failed <- function(e) {
    if (nzchar(Sys.getenv("SORVAT_VALIDATION_DEBUG"))) message(conditionMessage(e))
    list(ci = matrix(NA_real_, length(truth), 2), share = NA_real_, error = conditionMessage(e))
  }
  runs <- lapply(types, function(type) tryCatch({
    res <- suppressWarnings(mc_standardized(fit, draws = draws, type = type, level = 0.95))
    list(ci = unname(confint(res)),
         share = res$discarded[["inadmissible"]] / (res$discarded[["inadmissible"]] + draws))
  }, error = failed))
  names(runs) <- types
  for (v in names(variants)) {
    runs[[v]] <- tryCatch(variant_interval(fit, variants[[v]]), error = failed)
  }
  if (all(c("hc4", "hc3", "hc0") %in% types)) {
    # what the user who follows a refusal's advice gets: HC4, else HC3 (the
    # advice where HC3's weights stay within the limit), else HC0
    worked <- Filter(function(r) is.null(r$error), runs[c("hc4", "hc3", "hc0")])
    runs$`hc4 or advised type` <- if (length(worked) > 0) worked[[1]] else runs$hc0
  }
  runs$bootstrap <- list(ci = bootstrap_interval(as.matrix(d)), share = 0)
  lapply(runs, function(r) list(left = truth < r$ci[, 1], right = truth > r$ci[, 2],
                                width = r$ci[, 2] - r$ci[, 1],
                                offset = (r$ci[, 1] + r$ci[, 2]) / 2 - estimate,
                                share = r$share, error = r$error))
}

# The errors of a cell's methods, counted by their message up to its first
# colon, with the numbers in it (rows, leverages) blanked out.
cell_errors <- function(results, design_name, n) {
  found <- unlist(lapply(results, function(r) {
    said <- unlist(lapply(r, `[[`, "error"))
    if (is.null(said)) character(0) else said
  }))
  if (length(found) == 0) return(NULL)
  message <- gsub("(?<![[:alpha:]])[0-9][0-9.,e+-]*", "#", sub(":.*", "", found), perl = TRUE)
  counts <- as.data.frame(table(method = names(found), message = message),
                          stringsAsFactors = FALSE)
  counts <- counts[counts$Freq > 0, ]
  data.frame(design = design_name, n = n, method = counts$method, fits = counts$Freq,
             message = counts$message)
}

summarise_cell <- function(results, method, design_name, n, stats) {
  pick <- function(field) sapply(results, function(r) r[[method]][[field]])
  left <- pick("left")
  right <- pick("right")
  done <- !is.na(left[1, ])
  left <- rowMeans(left[, done, drop = FALSE])
  right <- rowMeans(right[, done, drop = FALSE])
  cover <- 1 - left - right
  data.frame(design = design_name, n = n, method = method, statistic = stats,
             coverage = cover, mcse = sqrt(cover * (1 - cover) / sum(done)),
             left = left, right = right,
             width = rowMeans(pick("width")[, done, drop = FALSE]),
             offset = rowMeans(pick("offset")[, done, drop = FALSE]),
             rejection = mean(pick("share")[done]), refused = sum(!done))
}

rows <- list()
errors <- list()
errors_out <- sub("\\.csv$", "-errors.csv", sub("-by-statistic\\.csv$", ".csv", out))
seed <- 20261221L
for (design_name in names(designs)) {
  design <- designs[[design_name]]
  truth <- true_statistics(population_sigma(design))
  stats <- statistic_names(length(design$beta))
  for (n in if (is.null(design$ns)) ns else design$ns) {
    started <- Sys.time()
    seed <- seed + 1L
    results <- replicate_over_plan(reps, function(r) one_replication(design, n, truth), seed)
    for (method in names(results[[1]])) {
      rows[[length(rows) + 1]] <- summarise_cell(results, method, design_name, n, stats)
    }
    errors[[length(errors) + 1]] <- cell_errors(results, design_name, n)
    message(sprintf("%s, n = %d: %.0f s", design_name, n,
                    as.numeric(difftime(Sys.time(), started, units = "secs"))))
    utils::write.csv(do.call(rbind, rows), out, row.names = FALSE)
  }
}
all <- do.call(rbind, rows)
utils::write.csv(all, out, row.names = FALSE)
errors <- do.call(rbind, errors)
if (is.null(errors)) {
  errors <- data.frame(design = character(0), n = integer(0), method = character(0),
                       fits = integer(0), message = character(0))
}
utils::write.csv(errors, errors_out, row.names = FALSE)
cat(sprintf(paste("Coverage of 95%% intervals: %d replications a cell, %d draws each,",
                  "bootstrap %d resamples; detail in %s, the fits that errored in %s\n"),
            reps, draws, resamples, out, errors_out))
