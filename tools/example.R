# The main job: Rscript tools/example.R (from the repository root).
# Monte Carlo intervals for the standardized statistics of regressions on data
# sets that ship with R, and the questions that follow; the plots go to
# sorvat-example.png (intervals) and sorvat-example-hist.png (draws), the
# table to sorvat-example.docx (where flextable is installed).
source("tools/setup.R")
setup_sorvat()

# The parts this job leaves out for want of a package, said at the end.
left_out <- character(0)
leave_out <- function(part, package) {
  left_out <<- c(left_out, sprintf("%s (needs %s: install.packages(\"%s\"))", part, package,
                                   package))
}

fit <- lm(mpg ~ wt + hp, data = mtcars)
res <- mc_standardized(fit, seed = 2026)
print(res)
print(confint(res, "wt", level = 0.9))

# A table for the paper, also as a Word document where flextable is installed
print(mc_table(res))
if (requireNamespace("flextable", quietly = TRUE)) {
  mc_table_docx(mc_table(res), "sorvat-example.docx")
  cat("table written to sorvat-example.docx\n")
} else leave_out("the Word table sorvat-example.docx", "flextable")

# Is the standardized effect of weight larger than that of horsepower?
print(mc_differences(res))

# How much R-squared does each term add (the three species together)?
print(mc_delta_rsq(mc_standardized(Sepal.Length ~ Petal.Length + Species, data = iris,
                                   seed = 2026)))

# Any function of the model: the adjusted R-squared
adjusted <- function(sigma) {
  r <- cov2cor(sigma)
  rsq <- sum(r[-1, 1] * solve(r[-1, -1], r[-1, 1]))
  c(`adjusted rsq` = 1 - (1 - rsq) * (32 - 1) / (32 - 2 - 1))
}
print(mc_function(res, adjusted))

# Which predictor matters most? Dominance analysis and relative weights
swiss_res <- mc_standardized(Fertility ~ ., data = swiss, seed = 2026, level = 0.95)
print(mc_dominance(swiss_res))
print(mc_relative_weights(swiss_res))

# An interaction reported as researchers standardize it, and its R-squared
# change respecting marginality
interaction <- mc_standardized(mpg ~ wt * hp, data = mtcars, standardize = "refit",
                               seed = 2026, level = 0.95)
print(interaction)
print(mc_delta_rsq(interaction, type = "II"))

# Repeated measures: chicks weighed over time, intervals robust to the
# clustering of the rows within chicks
print(mc_standardized(weight ~ Time + Diet, data = ChickWeight, cluster = ~ Chick,
                      seed = 2026, level = 0.95))

# Missing values: ozone is missing on 37 of the 153 days and solar radiation
# on 7. Full-information maximum likelihood uses every observed value; beside
# it, multiple imputation (20 data sets) pooled over the imputations
aq_fiml <- mc_standardized(Ozone ~ Solar.R + Wind + Temp, data = airquality, missing = "fiml",
                           seed = 2026, level = 0.95)
print(aq_fiml)
if (requireNamespace("mice", quietly = TRUE)) {
  imputed <- mice::mice(airquality[, c("Ozone", "Solar.R", "Wind", "Temp")], m = 20,
                        method = "norm", printFlag = FALSE, seed = 2026)
  aq_mi <- mc_standardized(with(imputed, lm(Ozone ~ Solar.R + Wind + Temp)), seed = 2026,
                           level = 0.95)
  side_by_side <- cbind(confint(aq_fiml, c("betastar", "rsq")), confint(aq_mi, c("betastar", "rsq")))
  colnames(side_by_side) <- paste(rep(c("FIML", "MI"), each = 2), colnames(side_by_side))
  print(round(cbind(`FIML estimate` = coef(aq_fiml)[rownames(side_by_side)],
                    `MI estimate` = coef(aq_mi)[rownames(side_by_side)], side_by_side), 3))
} else leave_out("multiple imputation beside FIML on airquality", "mice")

print(tidy(res, conf.int = TRUE))
print(glance(res))

grDevices::png("sorvat-example.png", width = 6, height = 4, units = "in", res = 150)
plot(res)
invisible(grDevices::dev.off())
grDevices::png("sorvat-example-hist.png", width = 6, height = 4, units = "in", res = 150)
plot(res, type = "hist")
invisible(grDevices::dev.off())
cat("plots written to sorvat-example.png and sorvat-example-hist.png\n")
if (length(left_out) > 0) cat("\nLeft out:\n", paste0("  ", left_out, "\n"), sep = "")
