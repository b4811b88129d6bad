# Validation of planning (mc_power(), mc_sample_size()) against normal
# theory, accuracy in parameter estimation and a brute-force simulation:
#  1. normal data: the simulated power of the interval of one standardized
#     slope against the power of the t test of that slope
#     (pwr::pwr.f2.test(u = 1)), which it should approach;
#  2. R-squared change of a block against pwr.f2.test() for the block;
#  3. the expected width of a standardized slope's interval, and the n for a
#     target width, against Kelley's accuracy in parameter estimation (the
#     noncentral-t interval of the slope's t statistic at the population
#     values, computed here with stats::pt(ncp =));
#  4. simple mediation at a = b = 0.14, 0.39, 0.59: the plan's power against
#     a brute-force simulation of the same analysis (mc_paths() on data made
#     here in base R, not through the planning function) and against the
#     percentile bootstrap, and the n for power 0.8 of each;
#  5. a skewed heteroskedastic design with the same standardized values,
#     where the plan's power differs from normal theory's;
#  6. identical plans on a sequential plan and on 2 multisession workers.
# Population values are computed here in base R.
#
#   Rscript validation/power.R [replications] [draws] [cores] [output]
source(file.path("validation", "common.R"))
counts <- script_counts(c(reps = 1000, draws = 1000, cores = 3))
reps <- counts[["reps"]]
draws <- counts[["draws"]]
output <- script_argument(4, file.path("validation", "power.md"))
setup_validation(counts[["cores"]], "pwr")
started <- Sys.time()
lines <- c("# Validation of planning", "",
           sprintf("%d replications a cell, %d draws, %d workers (validation/power.R).", reps,
                   draws, future::nbrOfWorkers()), "")
section <- function(title, table, notes = character(0)) {
  lines <<- c(lines, paste("##", title), "", "```",
              utils::capture.output(print(table, row.names = FALSE, digits = 3)), "```", "",
              notes, if (length(notes) > 0) "")
}

# population values of one regression with correlations R (regressors) and
# standardized slopes b
regression_values <- function(b, R, j) {
  rsq <- drop(t(b) %*% R %*% b)
  rsq_j <- 1 - 1 / diag(solve(R))[j]
  list(rsq = rsq, rsq_j = rsq_j, f2 = b[j]^2 * (1 - rsq_j) / (1 - rsq))
}

## 1. one standardized slope against the t test --------------------------------
b <- c(x1 = 0.25, x2 = 0.2)
R <- matrix(c(1, 0.3, 0.3, 1), 2)
values <- regression_values(b, R, 1)
sizes <- c(60, 120, 240)
normal <- design_regression(b, cor = 0.3)
t_test <- vapply(sizes, function(n) pwr::pwr.f2.test(u = 1, v = n - 3, f2 = values$f2)$power,
                 numeric(1))
plans <- lapply(c("normal", "hc4"), function(type) {
  mc_power(normal, n = sizes, replications = reps, draws = draws, type = type, seed = 1,
           statistics = "betastar x1")$table
})
section("1. Power of the interval of one standardized slope (normal data) against the t test",
        data.frame(n = sizes, t_test = t_test, plan_normal = plans[[1]]$power, se = plans[[1]]$power_se,
                   plan_hc4 = plans[[2]]$power, se_hc4 = plans[[2]]$power_se,
                   coverage_normal = plans[[1]]$coverage, coverage_hc4 = plans[[2]]$coverage),
        sprintf("x1 = %.2f, x2 = %.2f, correlation 0.3: f2 = %.4f for x1.", b[1], b[2],
                values$f2))

## 2. R-squared change of a block ------------------------------------------------
b3 <- c(x1 = 0.2, x2 = 0.15, x3 = 0.2)
R3 <- matrix(0.3, 3, 3)
diag(R3) <- 1
rsq_full <- drop(t(b3) %*% R3 %*% b3)
rsq_reduced <- drop(t(b3) %*% R3[, 3])^2
change <- rsq_full - rsq_reduced
block <- mc_power(design_regression(b3, cor = 0.3), n = sizes, replications = reps,
                  draws = draws, seed = 2, analysis = "delta_rsq",
                  blocks = list(`x1 + x2` = c("x1", "x2")))$table
section("2. R-squared change of the block (x1, x2) over x3 against the F test of the block",
        data.frame(n = sizes, truth = block$truth, closed_form = change,
                   f_test = vapply(sizes, function(n) {
                     pwr::pwr.f2.test(u = 2, v = n - 4, f2 = change / (1 - rsq_full))$power
                   }, numeric(1)),
                   plan_excludes_0 = block$power, width = block$width,
                   coverage = block$coverage),
        c("Every draw of an R-squared change is positive (the full model's R-squared is at",
          "least the reduced model's on each drawn covariance matrix), so the interval never",
          "holds 0 and its 'power' against 0 is 1 whatever n: the percentile interval of the",
          "change is not a test of the block, unlike the F test. Plan its width (or its power",
          "against a smallest change worth finding) instead; its coverage is shown."))

## 3. expected width against Kelley's AIPE ----------------------------------------
# Kelley's interval: the noncentrality of the slope's t statistic inverted at
# the population t, scaled back to the standardized slope.
kelley_width <- function(beta, rsq, rsq_j, n, k = 2, level = 0.95) {
  df <- n - k - 1
  scale <- sqrt((1 - rsq) / (df * (1 - rsq_j)))
  t <- beta / scale
  tail <- (1 - level) / 2
  ncp <- function(p) stats::uniroot(function(l) stats::pt(t, df, ncp = l) - p,
                                    c(t - 5, t + 5), tol = 1e-10)$root
  (ncp(tail) - ncp(1 - tail)) * scale
}
widths <- mc_power(normal, n = sizes, replications = reps, draws = draws, type = "normal",
                   seed = 3, statistics = "betastar x1")$table
target <- 0.25
kelley_n <- stats::uniroot(function(n) kelley_width(b[1], values$rsq, values$rsq_j, n) - target,
                           c(10, 5000))$root
searched <- mc_sample_size(normal, width = target, statistic = "betastar x1",
                           range = c(40, 1000), replications = 2 * reps, draws = draws,
                           seed = 4, type = "normal")
section("3. Expected width of the interval of a standardized slope against Kelley's AIPE",
        data.frame(n = sizes, kelley = vapply(sizes, function(n) {
          kelley_width(b[1], values$rsq, values$rsq_j, n)
        }, numeric(1)), plan = widths$width, se = widths$width_se),
        c(sprintf(paste("n for an expected width of %.2f: Kelley's %d; the search's %d (its %s",
                        "interval %d to %d)."), target, ceiling(kelley_n), searched$n, "95%",
                  ceiling(searched$interval[1]), ceiling(searched$interval[2])),
          "Kelley's interval rescales the noncentral-t interval of the raw slope by the",
          "sample's standard deviations as if they were fixed; the sampling variance of a",
          "standardized slope with random regressors differs from that (Yuan & Chan, 2011)",
          "and here is smaller, so the Monte Carlo interval is the narrower, with the",
          "coverage of section 1. Kelley's n is then the larger: a conservative plan for this",
          "package's interval."))

## 4. simple mediation against a brute-force simulation and the bootstrap ----------
mediation_cells <- data.frame(ab = c(0.14, 0.14, 0.14, 0.39, 0.39, 0.39, 0.59),
                              n = c(300, 450, 600, 50, 75, 100, 50))
# the standardized a and b paths of a correlation matrix of (x, m, y)
paths_of <- function(r) c(r[1, 2], (r[2, 3] - r[1, 3] * r[1, 2]) / (1 - r[1, 2]^2))
brute_force <- function(ab, n) {
  x <- stats::rnorm(n)
  m <- ab * x + stats::rnorm(n, sd = sqrt(1 - ab^2))
  y <- ab * m + stats::rnorm(n, sd = sqrt(1 - ab^2))
  d <- data.frame(x, m, y)
  res <- suppressWarnings(sorvat::mc_paths(list(m ~ x, y ~ m + x), data = d, draws = draws))
  ci <- stats::confint(res)["indirect x -> m -> y", ]
  z <- as.matrix(d)
  boot <- vapply(seq_len(499), function(r) {
    prod(paths_of(stats::cor(z[sample.int(n, replace = TRUE), ])))
  }, numeric(1))
  bq <- stats::quantile(boot, c(0.025, 0.975))
  c(mc = ci[[1]] > 0 || ci[[2]] < 0, boot = bq[[1]] > 0 || bq[[2]] < 0)
}
mediation <- do.call(rbind, lapply(seq_len(nrow(mediation_cells)), function(i) {
  ab <- mediation_cells$ab[i]
  n <- mediation_cells$n[i]
  design <- design_paths(list(m ~ x, y ~ m + x), c("x -> m" = ab, "m -> y" = ab))
  planned <- mc_power(design, n = n, replications = reps, draws = draws, seed = 5,
                      statistics = "indirect x -> m -> y")$table
  runs <- do.call(rbind, replicate_over_plan(reps, function(r) brute_force(ab, n),
                                             seed = 20270105L + i, chunks = 10))
  data.frame(a_b = ab, n = n, plan = planned$power, plan_se = planned$power_se,
             brute_force = mean(runs[, "mc"]), bootstrap = mean(runs[, "boot"]),
             coverage = planned$coverage)
}))
n_for_power <- do.call(rbind, lapply(c(0.14, 0.39), function(ab) {
  design <- design_paths(list(m ~ x, y ~ m + x), c("x -> m" = ab, "m -> y" = ab))
  range <- if (ab < 0.2) c(150, 1500) else c(25, 300)
  found <- mc_sample_size(design, power = 0.8, statistic = "indirect x -> m -> y",
                          range = range, replications = 2 * reps, draws = draws, seed = 6)
  cells <- mediation[mediation$a_b == ab, ]
  # the bootstrap's n for 0.8 from a probit curve through its three cells
  hits <- round(cells$bootstrap * reps)
  fit <- stats::glm(cbind(hits, reps - hits) ~ log(cells$n), family = stats::binomial("probit"))
  boot_n <- exp((stats::qnorm(0.8) - stats::coef(fit)[[1]]) / stats::coef(fit)[[2]])
  data.frame(a_b = ab, plan_n = found$n, low = ceiling(found$interval[1]),
             high = ceiling(found$interval[2]), bootstrap_n = ceiling(boot_n))
}))
section("4. Simple mediation: power of the standardized indirect effect's interval",
        mediation,
        c("plan: mc_power(); brute_force: mc_paths() on data made in base R, replication by",
          "replication (the same analysis, not through the planning function); bootstrap:",
          "the percentile interval of 499 resamples of the rows. Direct path 0, HC4."))
section("4b. n for power 0.8 of the indirect effect", n_for_power,
        "The bootstrap's n is read off a probit curve through its three cells of section 4.")

## 5. skewed heteroskedastic data -----------------------------------------------------
skewed <- design_regression(b, cor = 0.3, regressors = "skewed", heteroskedasticity = 3)
skewed_plan <- mc_power(skewed, n = sizes, replications = reps, draws = draws, seed = 7,
                        statistics = "betastar x1")$table
section("5. A skewed heteroskedastic design with the standardized values of section 1 (HC4)",
        data.frame(n = sizes, t_test = t_test, normal = plans[[2]]$power,
                   skewed = skewed_plan$power, se = skewed_plan$power_se,
                   width_normal = plans[[2]]$width, width_skewed = skewed_plan$width,
                   coverage_skewed = skewed_plan$coverage),
        c("Skewed regressors (centred chi-square(2)), errors with variance growing as",
          "1 + 3 x1^2: the same population correlations, a larger sampling variance of the",
          "slope, so the plan needs more participants than normal theory says."))

## 6. the same plan on two future plans ------------------------------------------------
old <- future::plan(future::sequential)
one <- mc_power(normal, n = 80, replications = 60, draws = 500, seed = 8)
future::plan(future::multisession, workers = 2)
two <- mc_power(normal, n = 80, replications = 60, draws = 500, seed = 8)
future::plan(old)
lines <- c(lines, "## 6. Sequential against 2 multisession workers", "",
           sprintf("identical tables: %s; identical replications: %s", identical(one$table, two$table),
                   identical(one$replicates, two$replicates)), "",
           sprintf("Took %.1f minutes.", as.numeric(Sys.time() - started, units = "mins")))
writeLines(lines, output)
cat(lines, sep = "\n")
