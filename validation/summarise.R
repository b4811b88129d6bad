# Tables of a coverage study from its per-statistic file:
#   Rscript validation/summarise.R [file] [out]
# For every cell (design and n) and method: the lowest and highest coverage
# over the statistics, with the Monte Carlo standard error of the lowest,
# the mean width and the mean share of inadmissible candidates; then, for
# every method, the number of cell-by-statistic combinations outside
# [0.925, 0.975] and below 0.90.
args <- commandArgs(trailingOnly = TRUE)
file <- if (length(args) >= 1) args[1] else file.path("validation", "extended-by-statistic.csv")
out <- if (length(args) >= 2) args[2] else sub("-by-statistic\\.csv$", "-summary.txt", file)
d <- utils::read.csv(file, stringsAsFactors = FALSE)
d <- d[!is.na(d$coverage), ]
# the table of validation/coverage.R names its cells by k and population
if (is.null(d$design)) d$design <- paste0("k = ", d$k, ", ", d$population)
if (is.null(d$rejection)) d$rejection <- NA_real_
methods <- unique(d$method)
cells <- unique(d[, c("design", "n")])
lines <- character(0)
for (i in seq_len(nrow(cells))) {
  cell <- d[d$design == cells$design[i] & d$n == cells$n[i], ]
  for (m in methods) {
    s <- cell[cell$method == m, ]
    if (nrow(s) == 0) next
    w <- which.min(s$coverage)
    lines <- c(lines, sprintf("| %s | %d | %s | %.3f-%.3f | %.3f | %s (%.3f / %.3f) | %.3f | %.3f |",
                              cells$design[i], cells$n[i], m, min(s$coverage), max(s$coverage),
                              s$mcse[w], s$statistic[w], s$left[w], s$right[w], mean(s$width),
                              mean(s$rejection)))
  }
}
header <- c("| design | n | method | coverage min-max | MC SE of min | worst (left / right misses) | mean width | inadmissible share |",
            "|---|---|---|---|---|---|---|---|")
d$low <- d$coverage < 0.925
d$high <- d$coverage > 0.975
d$below <- d$coverage < 0.90
counts <- stats::aggregate(cbind(low, high, below) ~ method, d, sum)
counts$combinations <- stats::aggregate(coverage ~ method, d, length)$coverage
text <- c(header, lines, "",
          "Cell-by-statistic combinations below 0.925 (low), above 0.975 (high), below 0.90:",
          utils::capture.output(print(counts, row.names = FALSE)))
writeLines(text, out)
cat(text, sep = "\n")

# The compact table the README quotes: for each cell the default against the
# bootstrap, written next to the summary.
compact <- lapply(seq_len(nrow(cells)), function(i) {
  cell <- d[d$design == cells$design[i] & d$n == cells$n[i], ]
  pick <- function(m) cell[cell$method == m, ]
  a <- pick("hc4")
  b <- pick("bootstrap")
  if (nrow(a) == 0 || nrow(b) == 0) return(NULL)
  w <- which.min(a$coverage)
  sprintf("| %s | %d | %.3f-%.3f | %.3f-%.3f | %s %.3f (%.3f / %.3f; SE %.3f) | %.3f / %.3f | %.3f |",
          cells$design[i], cells$n[i], min(a$coverage), max(a$coverage), min(b$coverage),
          max(b$coverage), a$statistic[w], a$coverage[w], a$left[w], a$right[w], a$mcse[w],
          mean(a$width), mean(b$width), mean(a$rejection))
})
table_lines <- c("| design | n | hc4 | bootstrap | hc4 worst (left / right misses; MC SE) | mean width hc4 / bootstrap | hc4 inadmissible share |",
                 "|---|---|---|---|---|---|---|", unlist(compact))
writeLines(table_lines, sub("\\.txt$", "-table.md", out))
