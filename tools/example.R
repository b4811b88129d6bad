# The main job: Rscript tools/example.R (from the repository root).
# Monte Carlo intervals for the standardized statistics of a regression on a
# data set that ships with R, and the questions that follow; the plots go to
# sorvat-example.png (intervals) and sorvat-example-hist.png (draws).
source("tools/setup.R")
setup_sorvat()

fit <- lm(mpg ~ wt + hp, data = mtcars)
res <- mc_standardized(fit, seed = 2026)
print(res)
print(confint(res, "wt", level = 0.9))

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

grDevices::png("sorvat-example.png", width = 900, height = 560, res = 110)
plot(res)
invisible(grDevices::dev.off())
grDevices::png("sorvat-example-hist.png", width = 900, height = 700)
plot(res, type = "hist")
invisible(grDevices::dev.off())
cat("plots written to sorvat-example.png and sorvat-example-hist.png\n")
