# The README's figures, at a manuscript size (6 x 4 in, 150 dpi):
#   Rscript tools/readme-figures.R    (from the repository root)
source("tools/setup.R")
setup_sorvat()
res <- mc_standardized(lm(mpg ~ wt + hp, data = mtcars), seed = 2026)
figure <- function(name, ...) {
  grDevices::png(file.path("sorvat", "man", "figures", name), width = 6, height = 4,
                 units = "in", res = 150)
  plot(res, ...)
  invisible(grDevices::dev.off())
}
figure("README-example.png")
figure("README-hist.png", type = "hist", which = c("betastar", "rsq"))
cat("figures written to sorvat/man/figures\n")
