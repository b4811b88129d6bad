# The tables of validation/paths.csv as markdown (validation/paths.md):
# coverage of each cell by each method, the rate of intervals excluding 0
# (type I error where a = 0 or b = 0, power elsewhere), and a summary per
# method. Rscript validation/paths-table.R
r <- utils::read.csv(file.path("validation", "paths.csv"), stringsAsFactors = FALSE)
r$cell <- sprintf("%s n=%d a=%.2f b=%.2f", r$shape, r$n, r$a, r$b)
methods <- unique(r$method)
wide <- function(column, digits = 3) {
  out <- stats::reshape(r[, c("cell", "method", column)], idvar = "cell", timevar = "method",
                        direction = "wide")
  names(out) <- c("cell", methods)
  out[methods] <- lapply(out[methods], function(v) formatC(v, format = "f", digits = digits))
  out
}
markdown <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(row) paste("|", paste(row, collapse = " | "), "|")))
}
null <- r$a == 0 | r$b == 0
per_method <- do.call(rbind, lapply(methods, function(m) {
  x <- r[r$method == m & r$reps > 0, ]
  skewed_power <- x$excludes_0[x$shape == "skewed" & x$a > 0 & x$b > 0]
  data.frame(method = m, cells = nrow(x),
             in_range = sum(x$coverage >= 0.925 & x$coverage <= 0.975),
             lowest = formatC(min(x$coverage), format = "f", digits = 3),
             highest_type_I = formatC(max(x$excludes_0[x$a == 0 | x$b == 0]), format = "f",
                                      digits = 4),
             skewed_power = formatC(mean(skewed_power), format = "f", digits = 3),
             normal_power = formatC(mean(x$excludes_0[x$shape == "normal" & x$a > 0 & x$b > 0]),
                                    format = "f", digits = 3),
             mean_width = formatC(mean(x$width), format = "f", digits = 3))
}))
lines <- c(
  sprintf("Replications per cell: %d (Monte Carlo SE of a coverage of 0.95: %.3f; of a rate of 0.05: %.3f); %.0f s.",
          max(r$reps), sqrt(0.95 * 0.05 / max(r$reps)), sqrt(0.05 * 0.95 / max(r$reps)),
          r$seconds[1]),
  "", "Summary per method (in_range: cells with coverage in [0.925, 0.975]; highest_type_I over the cells with a = 0 or b = 0; power: mean rate of excluding 0 over the cells with a, b > 0):", "",
  markdown(per_method), "", "Coverage of the 95% interval:", "", markdown(wide("coverage")), "",
  "Rate of intervals that exclude 0:", "", markdown(wide("excludes_0", 4)), "",
  "Misses left / right (mc_paths, percentile):", "",
  markdown(data.frame(cell = unique(r$cell), mc_paths = sprintf("%.3f / %.3f",
    r$miss_left[r$method == "mc_paths"], r$miss_right[r$method == "mc_paths"]),
    percentile = sprintf("%.3f / %.3f", r$miss_left[r$method == "percentile"],
                         r$miss_right[r$method == "percentile"]))), "",
  "Mean width:", "", markdown(wide("width")))
writeLines(lines, file.path("validation", "paths.md"))
cat(markdown(per_method), sep = "\n")
