# Tables of a coverage study from its per-statistic file:
#   Rscript validation/summarise.R [file] [out]
# For every cell (design and n) and method: the lowest and highest coverage
# over the statistics, with the Monte Carlo standard error of the lowest,
# the mean width, the mean share of inadmissible candidates and (where the
# file counts them) the replications whose fit the method refused or
# failed, which the coverage leaves out; then, for every method, the number
# of cell-by-statistic combinations outside [0.925, 0.975] and below 0.90.
args <- commandArgs(trailingOnly = TRUE)
file <- if (length(args) >= 1) args[1] else file.path("validation", "extended-by-statistic.csv")
out <- if (length(args) >= 2) args[2] else sub("-by-statistic\\.csv$", "-summary.txt", file)
d <- utils::read.csv(file, stringsAsFactors = FALSE)
# a method that refused every replication of a cell has no coverage there
all_refused <- unique(d[is.na(d$coverage), intersect(c("design", "n", "method", "refused"), names(d))])
d <- d[!is.na(d$coverage), ]
# " | refused" cells where the file has the count
refused_cell <- function(s) if (is.null(s$refused)) "" else sprintf(" %d |", s$refused[1])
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
    lines <- c(lines, sprintf("| %s | %d | %s | %.3f-%.3f | %.3f | %s (%.3f / %.3f) | %.3f | %.3f |%s",
                              cells$design[i], cells$n[i], m, min(s$coverage), max(s$coverage),
                              s$mcse[w], s$statistic[w], s$left[w], s$right[w], mean(s$width),
                              mean(s$rejection), refused_cell(s)))
  }
}
refused_head <- if (is.null(d$refused)) c("", "") else c(" refused fits |", "---|")
header <- c(paste0("| design | n | method | coverage min-max | MC SE of min | worst (left / right misses) | mean width | inadmissible share |",
                   refused_head[1]),
            paste0("|---|---|---|---|---|---|---|---|", refused_head[2]))
d$low <- d$coverage < 0.925
d$high <- d$coverage > 0.975
d$below <- d$coverage < 0.90
counts <- stats::aggregate(cbind(low, high, below) ~ method, d, sum)
counts$combinations <- stats::aggregate(coverage ~ method, d, length)$coverage
text <- c(header, lines,
          if (nrow(all_refused) > 0) c("", "Refused in every replication:",
                                       utils::capture.output(print(all_refused, row.names = FALSE))),
          "",
          "Cell-by-statistic combinations below 0.925 (low), above 0.975 (high), below 0.90:",
          utils::capture.output(print(counts, row.names = FALSE)))
writeLines(text, out)
cat(text, sep = "\n")

# The compact table the README quotes: for each cell the default against the
# bootstrap, written next to the summary.
# with, where the study has it, HC4 with the type its refusals advise in the
# fits it refused (every replication counted)
advised_name <- "hc4 or advised type"
has_advised <- advised_name %in% d$method
compact <- lapply(seq_len(nrow(cells)), function(i) {
  cell <- d[d$design == cells$design[i] & d$n == cells$n[i], ]
  pick <- function(m) cell[cell$method == m, ]
  a <- pick("hc4")
  b <- pick("bootstrap")
  if (nrow(a) == 0 || nrow(b) == 0) return(NULL)
  w <- which.min(a$coverage)
  advised <- pick(advised_name)
  sprintf("| %s | %d | %.3f-%.3f |%s %.3f-%.3f | %s %.3f (%.3f / %.3f; SE %.3f) | %.3f / %.3f | %.3f |%s",
          cells$design[i], cells$n[i], min(a$coverage), max(a$coverage),
          if (has_advised) sprintf(" %.3f-%.3f |", min(advised$coverage), max(advised$coverage)) else "",
          min(b$coverage), max(b$coverage), a$statistic[w], a$coverage[w], a$left[w], a$right[w],
          a$mcse[w], mean(a$width), mean(b$width), mean(a$rejection), refused_cell(a))
})
table_lines <- c(paste0("| design | n | hc4 |", if (has_advised) " hc4, else the advised type |",
                        " bootstrap | hc4 worst (left / right misses; MC SE) | mean width hc4 / bootstrap | hc4 inadmissible share |",
                        if (is.null(d$refused)) "" else " hc4 refused fits |"),
                 paste0("|---|---|---|---|---|---|---|", if (has_advised) "---|", refused_head[2]),
                 unlist(compact))
writeLines(table_lines, sub("\\.txt$", "-table.md", out))
