# The help topics of sorvat grouped by task, in the order a user meets
# them: the README's table of functions (tools/readme.R) and the site's
# reference index (tools/site.R) are made from it. A topic of the installed
# package that no group names goes into the last group, "Other", so that a
# new function is listed before it is placed.
reference_groups <- list(
  "Intervals for a regression" = c("mc_standardized", "mc_standardized.mira", "mc_methods",
                                   "update.mc_standardized"),
  "Questions that follow from the same draws" = c("mc_differences", "mc_delta_rsq",
                                                  "mc_function"),
  "Relative importance" = c("mc_dominance", "mc_relative_weights"),
  "Mediation and moderation" = c("mc_paths", "mc_moderation"),
  "Comparing groups" = "mc_group_methods",
  "Planning a study" = c("mc_power", "mc_sample_size", "mc_design"),
  "Reporting" = c("mc_table", "mc_table_docx", "gof_map")
)

# Topics that are no function of the package's own.
reference_internal <- c("sorvat-package", "reexports")

# The topics of the installed package `package` by group: a data frame of
# `group`, `topic`, `title` (the help page's title) and `functions`: the
# functions a user calls, as "`name()`" (an object without the brackets):
# its exported aliases, else the generics its methods are of.
reference_topics <- function(package = "sorvat") {
  db <- tools::Rd_db(package)
  exports <- getNamespaceExports(package)
  rows <- lapply(names(db), function(file) {
    rd <- db[[file]]
    tags <- vapply(rd, attr, "", "Rd_tag")
    aliases <- unlist(lapply(rd[tags == "\\alias"], as.character))
    title <- gsub("[[:space:]]+", " ", paste(unlist(rd[tags == "\\title"]), collapse = ""))
    called <- intersect(aliases, exports)
    if (length(called) == 0) {
      # methods: "confint.mc_standardized" is called as confint()
      # (a topic of methods has its own name as an alias, which is no function)
      generics <- unique(sub("[.](mc_[a-z_]+|mira|mids|list)$", "", aliases))
      called <- setdiff(generics[!grepl("^print[.]", generics)], sub("[.]Rd$", "", file))
    }
    shown <- ifelse(vapply(called, function(f) is.function(get0(f, asNamespace(package))), NA),
                    paste0("`", called, "()`"), paste0("`", called, "`"))
    data.frame(topic = sub("[.]Rd$", "", file), title = trimws(title),
               functions = paste(shown, collapse = ", "))
  })
  topics <- do.call(rbind, rows)
  topics <- topics[!topics$topic %in% reference_internal, ]
  group <- vapply(topics$topic, function(topic) {
    found <- names(reference_groups)[vapply(reference_groups, `%in%`, NA, x = topic)]
    if (length(found) == 0) "Other" else found[1]
  }, "")
  order <- order(match(group, c(names(reference_groups), "Other")),
                 match(topics$topic, unlist(reference_groups)))
  out <- data.frame(group = group, topics)[order, ]
  rownames(out) <- NULL
  out
}
