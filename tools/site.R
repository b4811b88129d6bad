# The documentation site: Rscript tools/site.R (from the repository root).
# Builds sorvat's pkgdown site into site/ without network access (no
# lookup of the package on CRAN or Bioconductor, no release dates of the
# NEWS): the README as its home page with its figures, the reference
# grouped by task (tools/reference.R), the vignettes as articles, NEWS.
# Then checks it in headless Chromium where Debian's chromium is installed
# (every page loads, every internal link and image is found) and writes
# screenshots of the home page, a reference page and an article to
# site-screenshots/.
source("tools/setup.R")
setup_sorvat()
# pkgdown runs the examples through downlit, which needs evaluate 1.0 or later
ensure_packages(c(pkgdown = NA, evaluate = "1.0.0"))
source("tools/reference.R")

# The package's sources in a folder of their own, with the README (its
# figures' paths made the package's) and the site's configuration.
site_sources <- function() {
  copy <- copy_sources(".")
  writeLines(site_readme(readLines("README.md", warn = FALSE, encoding = "UTF-8")),
             file.path(copy, "README.md"), useBytes = TRUE)
  file.copy("sorvat/NEWS.md", copy)
  writeLines(site_config(), file.path(copy, "_pkgdown.yml"))
  writeLines(site_sidebar(copy), file.path(copy, "sidebar.html"))
  # a table's title above it, as APA sets it (Bootstrap puts captions below)
  dir.create(file.path(copy, "pkgdown"))
  writeLines("caption { caption-side: top; }", file.path(copy, "pkgdown", "extra.css"))
  copy
}

# The README's links as the site has them: the figures in the package's
# man/figures, the vignettes as articles, NEWS as the news page; a file of
# the repository the site does not hold named as a path instead.
site_readme <- function(readme) {
  readme <- gsub("sorvat/man/figures/", "man/figures/", readme, fixed = TRUE)
  readme <- gsub("\\]\\(sorvat/vignettes/([^)]+)[.]Rmd\\)", "](articles/\\1.html)", readme)
  readme <- gsub("](sorvat/NEWS.md)", "](news/index.html)", readme, fixed = TRUE)
  gsub("\\[([^]]+)\\]\\(([^):]+[.]md)\\)", "\\1 (`\\2` in the repository)", readme)
}

# The configuration: Bootstrap 5, a sidebar of its own (site_sidebar()),
# no release dates in the NEWS, the reference by task.
site_config <- function() {
  topics <- reference_topics()
  groups <- split(topics$topic, factor(topics$group, unique(topics$group)))
  reference <- unlist(lapply(names(groups), function(group) {
    c(paste0("- title: \"", group, "\""), "  contents:", paste0("  - ", groups[[group]]))
  }))
  c("url: ~", "template:", "  bootstrap: 5", "home:", "  sidebar:", "    html: sidebar.html",
    "news:", "  cran_dates: false",
    "navbar:", "  structure:", "    left: [intro, reference, articles, news]",
    "    right: [search]", "reference:", reference)
}

# The home page's sidebar: the articles and the news, as HTML of its own,
# since pkgdown's default sidebar looks the package up on CRAN and
# Bioconductor (which needs the network) whatever its structure.
site_sidebar <- function(copy) {
  vignettes <- list.files(file.path(copy, "vignettes"), pattern = "[.]Rmd$", full.names = TRUE)
  titles <- vapply(vignettes, function(file) {
    title <- grep("^title:", readLines(file, warn = FALSE), value = TRUE)[1]
    gsub("^title: *\"?|\"$", "", title)
  }, "")
  items <- sprintf("<li><a href=\"articles/%s.html\">%s</a></li>",
                   sub("[.]Rmd$", "", basename(vignettes)), titles)
  c("<div class=\"links\">", "<h2 data-toc-skip>Articles</h2>", "<ul class=\"list-unstyled\">",
    items, "<li><a href=\"news/index.html\">News</a></li>", "</ul>", "</div>")
}

# pkgdown's Bootstrap 5 pages take scripts it downloads from CDNs into its
# cache; without network access they come from the npm registry (same
# versions), where npm is installed. bootstrap-toc, which fills a page's
# table of contents, is on no registry: a small stand-in lists the page's
# second- and third-level headings.
site_scripts <- function() {
  cache <- tools::R_user_dir("pkgdown", "cache")
  from_npm <- list(
    list(dir = "headroom/0.11.0", package = "headroom.js@0.11.0",
         files = c("dist/headroom.min.js", "dist/jQuery.headroom.min.js")),
    list(dir = "clipboard.js/2.0.11", package = "clipboard@2.0.11", files = "dist/clipboard.min.js"),
    list(dir = "search/1.0.0", package = "fuse.js@6.4.6", files = "dist/fuse.min.js"),
    list(dir = "search/1.0.0", package = "autocomplete.js@0.38.0",
         files = "dist/autocomplete.jquery.min.js"),
    list(dir = "search/1.0.0", package = "mark.js@8.11.1", files = "dist/mark.min.js"))
  for (dep in from_npm) {
    target <- file.path(cache, dep$dir)
    if (all(file.exists(file.path(target, basename(dep$files))))) next
    if (!nzchar(Sys.which("npm"))) stop("pkgdown needs ", dep$package, " (npm is not installed)")
    work <- tempfile("npm")
    dir.create(work)
    system2("npm", c("pack", "--silent", "--pack-destination", shQuote(work), dep$package),
            stdout = FALSE)
    utils::untar(list.files(work, pattern = "[.]tgz$", full.names = TRUE), exdir = work)
    dir.create(target, recursive = TRUE, showWarnings = FALSE)
    file.copy(file.path(work, "package", dep$files), target, overwrite = TRUE)
  }
  toc <- file.path(cache, "bootstrap-toc", "1.0.1")
  dir.create(toc, recursive = TRUE, showWarnings = FALSE)
  if (!file.exists(file.path(toc, "bootstrap-toc.min.js"))) {
    writeLines(c(
      "window.Toc = { init: function (options) {",
      "  var list = $('<ul class=\"nav nav-pills flex-column\"></ul>');",
      "  options.$scope.filter('h2, h3').each(function () {",
      "    var heading = $(this);",
      "    if (!heading.attr('id') || heading.is('[data-toc-skip]')) return;",
      "    var link = $('<a class=\"nav-link\"></a>').attr('href', '#' + heading.attr('id'))",
      "      .text(heading.text());",
      "    if (heading.is('h3')) link.addClass('ms-3');",
      "    list.append($('<li class=\"nav-item\"></li>').append(link));",
      "  });",
      "  options.$nav.append(list);",
      "} };"), file.path(toc, "bootstrap-toc.min.js"))
  }
}

site_scripts()
destination <- file.path(normalizePath("."), "site")
unlink(destination, recursive = TRUE)
started <- Sys.time()
pkgdown::build_site(site_sources(), override = list(destination = destination), preview = FALSE,
                    install = FALSE, new_process = FALSE, quiet = TRUE)
cat(sprintf("site built into site/ in %.0f s\n", as.numeric(Sys.time() - started, units = "secs")))
source("tools/site-check.R")
