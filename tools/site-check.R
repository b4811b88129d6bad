# Checks the site in site/ (Rscript tools/site-check.R, or at the end of
# tools/site.R): every internal link and image of every page names a file
# of the site, and, where Debian's chromium is installed, every page loads
# in headless Chromium; screenshots of the home page, a reference page and
# an article go to site-screenshots/. Stops with the broken links listed.
site <- "site"
pages <- list.files(site, pattern = "[.]html$", recursive = TRUE)
broken <- character(0)
for (page in pages) {
  html <- paste(readLines(file.path(site, page), warn = FALSE), collapse = "\n")
  targets <- regmatches(html, gregexpr("(href|src)=\"[^\"]*\"", html))[[1]]
  targets <- sub("^(href|src)=\"([^\"]*)\"$", "\\2", targets)
  # pages and files of the site itself: no scheme, no anchor alone
  internal <- targets[!grepl("^([a-z]+:|#|//)", targets) & nzchar(targets)]
  files <- sub("[#?].*$", "", internal)
  found <- file.exists(file.path(site, dirname(page), files))
  broken <- c(broken, if (any(!found)) paste0(page, ": ", internal[!found]))
}
images <- list.files(site, pattern = "[.](png|svg|jpg)$", recursive = TRUE)
cat(sprintf("%d pages, %d images; %d broken internal links\n", length(pages), length(images),
            length(broken)))
if (length(broken) > 0) stop("broken links:\n", paste(broken, collapse = "\n"), call. = FALSE)

chromium <- Sys.which("chromium")
if (!nzchar(chromium)) {
  cat("chromium is not installed (apt-get install chromium): pages not loaded\n")
} else {
  run <- function(args) {
    system2(chromium, c("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        "--virtual-time-budget=3000", args), stdout = TRUE, stderr = FALSE)
  }
  # each page as Chromium renders it: its DOM has the page's title and body
  loaded <- vapply(pages, function(page) {
    dom <- paste(run(c("--dump-dom", paste0("file://", normalizePath(file.path(site, page))))),
                 collapse = "\n")
    grepl("<title>", dom, fixed = TRUE) && grepl("</main>", dom, fixed = TRUE)
  }, NA)
  cat(sprintf("%d of %d pages loaded in headless Chromium\n", sum(loaded), length(loaded)))
  if (!all(loaded)) stop("pages that did not load: ", paste(pages[!loaded], collapse = ", "),
                         call. = FALSE)
  dir.create("site-screenshots", showWarnings = FALSE)
  shots <- c(home = "index.html", reference = "reference/mc_table.html",
             article = "articles/reporting.html")
  for (name in names(shots)) {
    out <- normalizePath(file.path("site-screenshots", paste0(name, ".png")), mustWork = FALSE)
    run(c(paste0("--screenshot=", out), "--window-size=1280,1600",
          paste0("file://", normalizePath(file.path(site, shots[[name]])))))
  }
  cat("screenshots in site-screenshots/\n")
}
