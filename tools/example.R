# The main job: Rscript tools/example.R (from the repository root).
# Monte Carlo intervals for the standardized statistics of a regression on a
# data set that ships with R; the plot goes to sorvat-example.png.
source("tools/setup.R")
setup_sorvat()

fit <- lm(mpg ~ wt + hp, data = mtcars)
res <- mc_standardized(fit, draws = 20000, seed = 2026)
print(res)
print(confint(res, "rsq", level = 0.9))

grDevices::png("sorvat-example.png", width = 900, height = 700)
plot(res)
invisible(grDevices::dev.off())
cat("plot written to sorvat-example.png\n")
