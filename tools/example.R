# The main job: Rscript tools/example.R (from the repository root).
# Every analysis of the package on data sets that ship with R, each under a
# heading with the code that made it: a regression, its R-squared change,
# differences, a function of the model, dominance analysis and relative
# weights, mediation, moderation, planning a study, clustered rows, missing
# values (FIML and multiple imputation), the publication table in each
# format, modelsummary and Word, and the figures. The plots go to
# sorvat-example*.png, the tables to sorvat-example*.docx (where flextable
# is installed). At the end it says what it left out.
source("tools/setup.R")
setup_sorvat()
library(sorvat)

# Each step: its heading, then its code as R echoes it, each value printed.
step <- function(title, code) {
  cat("\n", title, "\n", strrep("=", nchar(title)), "\n", sep = "")
  eval(bquote(withAutoprint(.(substitute(code)), local = globalenv(), echo = TRUE,
                            max.deparse.length = Inf, spaced = FALSE)))
  invisible()
}

# The parts left out for want of a package, said at the end.
left_out <- character(0)
leave_out <- function(part, package) {
  left_out <<- c(left_out, sprintf("%s (needs %s: install.packages(\"%s\"))", part, package,
                                   package))
}
has <- function(package) requireNamespace(package, quietly = TRUE)

step("A regression: standardized slopes, R-squared, sr and pr-squared", {
  fit <- lm(mpg ~ wt + hp, data = mtcars)
  res <- mc_standardized(fit, seed = 2026)
  res
  confint(res, "wt", level = 0.9)
})

step("Is the standardized effect of weight larger than that of horsepower?", {
  mc_differences(res)
})

step("R-squared change of each term (the three species together)", {
  mc_delta_rsq(mc_standardized(Sepal.Length ~ Petal.Length + Species, data = iris, seed = 2026))
})

step("Any function of the model: the adjusted R-squared", {
  adjusted <- function(sigma) {
    r <- cov2cor(sigma)
    rsq <- sum(r[-1, 1] * solve(r[-1, -1], r[-1, 1]))
    c(`adjusted rsq` = 1 - (1 - rsq) * (32 - 1) / (32 - 2 - 1))
  }
  mc_function(res, adjusted)
})

step("Which predictor matters most? Dominance analysis and relative weights", {
  swiss_res <- mc_standardized(Fertility ~ ., data = swiss, seed = 2026, level = 0.95)
  mc_dominance(swiss_res)
  mc_relative_weights(swiss_res)
})

step("Mediation: a serial path model with its indirect effects", {
  serial <- mc_paths(list(learning ~ complaints, raises ~ learning + complaints,
                          rating ~ raises + learning + complaints),
                     data = attitude, seed = 2026, level = 0.95)
  serial
})

step("Moderation: simple slopes of weight at values of horsepower", {
  moderated <- mc_moderation(lm(mpg ~ wt * hp, data = mtcars), x = "wt", z = "hp",
                             seed = 2026, level = 0.95)
  moderated
})

step("Planning a study: power and interval width of a standardized slope by simulation", {
  design <- design_regression(c(x1 = 0.3, x2 = 0.1), cor = 0.3)
  mc_power(design, n = c(60, 120), replications = 100, draws = 1000, seed = 2026,
           statistics = "betastar x1", width = 0.4)
})

step("An interaction standardized as researchers do it, its R-squared change by marginality", {
  interaction <- mc_standardized(mpg ~ wt * hp, data = mtcars, standardize = "refit",
                                 seed = 2026, level = 0.95)
  mc_delta_rsq(interaction, type = "II")
})

step("Repeated measures: chicks weighed over time, intervals robust to the chicks", {
  mc_standardized(weight ~ Time + Diet, data = ChickWeight, cluster = ~ Chick, seed = 2026,
                  level = 0.95)
})

step("Missing values by full-information maximum likelihood (Ozone missing on 37 of 153 days)", {
  aq_fiml <- mc_standardized(Ozone ~ Solar.R + Wind + Temp, data = airquality,
                             missing = "fiml", seed = 2026, level = 0.95)
  aq_fiml
})

if (has("mice")) {
  step("Missing values: multiple imputation (20 data sets), beside FIML", {
    imputed <- mice::mice(airquality[, c("Ozone", "Solar.R", "Wind", "Temp")], m = 20,
                          method = "norm", printFlag = FALSE, seed = 2026)
    aq_mi <- mc_standardized(with(imputed, lm(Ozone ~ Solar.R + Wind + Temp)), seed = 2026,
                             level = 0.95)
    round(cbind(FIML = coef(aq_fiml), confint(aq_fiml), MI = coef(aq_mi), confint(aq_mi)), 3)
  })
} else leave_out("multiple imputation beside FIML on airquality", "mice")

step("The publication table, as text, markdown, LaTeX and HTML", {
  tab <- mc_table(res)
  tab
  print(tab, format = "markdown")
  print(tab, format = "latex")
  print(tab, format = "html")
})

step("The tables of the other analyses: missing data, dominance, mediation", {
  mc_table(aq_fiml)
  mc_table(mc_dominance(swiss_res))
  mc_table(serial)
})

step("Tidy output", {
  tidy(res, conf.int = TRUE)
  glance(res)
})

if (has("modelsummary")) {
  step("modelsummary: the raw slopes of lm() beside the standardized statistics", {
    modelsummary::modelsummary(list(OLS = fit, MC = res), shape = term + group ~ model,
                               statistic = "conf.int", gof_map = gof_map,
                               group_map = group_map, output = "markdown")
  })
} else leave_out("the modelsummary table", "modelsummary")

if (has("flextable")) {
  step("Word: the table of any result in one call", {
    mc_table_docx(res, "sorvat-example.docx")
    mc_table_docx(serial, "sorvat-example-paths.docx")
  })
} else leave_out("the Word tables sorvat-example.docx and sorvat-example-paths.docx", "flextable")

step("Figures: the intervals, the draws, the path diagram, the simple slopes", {
  figure <- function(file, draw) {
    grDevices::png(file, width = 6, height = 4, units = "in", res = 150)
    draw()
    invisible(grDevices::dev.off())
  }
  figure("sorvat-example.png", function() plot(res))
  figure("sorvat-example-hist.png", function() plot(res, type = "hist"))
  figure("sorvat-example-paths.png", function() plot(serial))
  figure("sorvat-example-slopes.png", function() plot(moderated))
  list.files(pattern = "^sorvat-example.*[.]png$")
})

cat("\nLeft out\n========\n")
if (length(left_out) > 0) cat(paste0("  ", left_out, "\n"), sep = "")
cat(paste0("  ", c(
  "the validation studies of coverage (validation/README.md) and the benchmarks (bench/README.md)",
  "input as a covariance matrix, update() of a result, the other covariance types and weights",
  "(see the vignettes: vignette(package = \"sorvat\"))"), "\n"), sep = "")
