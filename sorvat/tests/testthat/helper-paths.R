# The default plot and the intervals of a result drawn at the sizes of a
# manuscript figure (6 x 4 and 7 x 3.5 inches), each to a PNG file that must
# come out non-empty.
expect_plots_at_manuscript_sizes <- function(res) {
  for (size in list(c(6, 4), c(7, 3.5))) {
    for (type in list(NULL, "intervals")) {
      file <- tempfile(fileext = ".png")
      grDevices::png(file, width = size[1], height = size[2], units = "in", res = 72)
      drawn <- tryCatch({
        if (is.null(type)) plot(res) else plot(res, type = type)
        NULL
      }, error = function(e) conditionMessage(e))
      grDevices::dev.off()
      expect_null(drawn)
      expect_gt(file.size(file), 1000)
      unlink(file)
    }
  }
}

# A simple mediation x -> m -> y with a direct path, for the methods and
# plots every path model shares.
mediation_data <- function(n = 150, seed = 5) {
  set.seed(seed)
  d <- data.frame(x = stats::rnorm(n))
  d$m <- 0.5 * d$x + stats::rnorm(n)
  d$y <- 0.4 * d$m + 0.2 * d$x + stats::rnorm(n)
  d
}
