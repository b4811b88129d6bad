#' Monte Carlo intervals for standardized regression statistics
#'
#' For the linear regression of an outcome y on regressors x1, ..., xk with
#' an intercept, `mc_standardized()` gives point estimates, standard errors and
#' percentile confidence intervals of the standardized slopes, R-squared, the
#' semipartial correlations and the squared partial correlations.
#'
#' @details
#' The parameter row of the model (the k slopes, the residual variance and the
#' covariances of the regressors) is drawn many times from a normal
#' distribution centred on its estimate, with the estimated sampling
#' covariance `omega`. Each draw implies a covariance matrix of
#' (y, x1, ..., xk). Draws whose implied matrix is not positive definite are
#' inadmissible: they are discarded and replaced by new draws (their number is
#' reported), so that exactly `draws` admissible draws are kept. Each is turned
#' into the statistics; a draw whose statistics cannot be computed (regressors
#' collinear to working precision) is dropped and counted as unusable. The
#' intervals are sample quantiles (type 7) of the draws: the `level` interval
#' runs from the `(1 - level) / 2` to the `(1 + level) / 2` quantile. A tail
#' that holds fewer than 10 draws gives a warning that says how many draws the
#' level needs.
#'
#' **Sampling covariances (`type`).** All but `"normal"` need the observations
#' and are available for data-based fits only. They are distribution-free:
#' the fourth moments of the data, Gamma = mean of w_i (d_i - dbar)(d_i -
#' dbar)' with d_i the half-vector of the centred cross-products of
#' observation i, are carried through the Jacobian of the parameter row. The
#' weights w_i follow the leverages h_i of the fit (intercept included), with
#' p = k + 1 coefficients, so that the block of the slopes equals
#' `sandwich::vcovHC(fit, type = "HCx")` exactly:
#' * `"hc4"` (the default): w = 1 / (1 - h)^delta, delta = min(4, n h / p),
#'   Cribari-Neto (2004); built for data with points of high leverage, as
#'   skewed regressors make them. It had the best worst-case coverage in the
#'   validation below.
#' * `"hc3"`: w = 1 / (1 - h)^2, after MacKinnon and White (1985);
#'   recommended by Long and Ervin (2000) for n up to 250, and among the best
#'   for standardized coefficients in Dudgeon (2017).
#' * `"hc0"`: w = 1, the plain sandwich (White's estimator).
#' * `"hc1"`: w = n / (n - p), MacKinnon and White (1985).
#' * `"hc2"`: w = 1 / (1 - h), MacKinnon and White (1985).
#' * `"hc4m"`: delta = min(1, n h / p) + min(1.5, n h / p), Cribari-Neto and
#'   da Silva (2011).
#' * `"hc5"`: w = 1 / sqrt((1 - h)^delta), delta = min(n h / p, max(4, 0.7 n
#'   max(h) / p)), Cribari-Neto, Souza and Vasconcellos (2007).
#' * `"adf"`: w = 1, the asymptotically distribution-free covariance of Browne
#'   (1984); identical to `"hc0"`.
#' * `"normal"`: normal theory, which assumes multivariate normal data and
#'   homoskedastic errors; the only type for a covariance matrix.
#'
#' The weights correct the shrinkage of the residuals at points of high
#' leverage, so they reach the rows of the parameter row that hold residuals:
#' the slopes and the residual variance get sqrt(w_i) on each side of their
#' fourth moments, the regressors' covariances (which hold no residual) get
#' weight 1. (Weighting every block, as earlier versions did, inflated the
#' variance of the regressors' covariances by up to (1 - h)^-4: 42% of the
#' candidate draws of `lm(mpg ~ wt + hp + qsec, mtcars)` were inadmissible
#' under HC4, 2.5% now; 78% of a USJudgeRatings fit with k = 7, 15% now.) The
#' Jacobian is taken at the covariance matrix with divisor n, on which Gamma
#' is built; the rows of the residual variance and of the regressors'
#' covariances are then rescaled to the divisors of the parameter row
#' (n - k - 1 and n - 1).
#'
#' **Leverage at or near 1.** A row whose leverage h is 1 (a factor level
#' with one row) or near it is fitted (nearly) exactly: its residual is
#' (1 - h) times its leave-one-out residual and says almost nothing about its
#' error. Every type whose weights grow with the leverage (`"hc2"`, `"hc3"`,
#' `"hc4"`, `"hc4m"`, `"hc5"`) refuses a fit in which some row's weight is
#' infinite or above (10 n)^2, naming the rows, their leverages and the
#' factor levels they make up alone: past it the row's weighted influence on
#' the residual variance is ten times the residual variance itself. In a
#' scan of one row of leverage 0.5 to 1 - 1e-4 (n = 30 to 200,
#' `validation/leverage.R`) no estimate lay outside its own 95% interval
#' below the limit, and most did far above it. On the lognormal design of
#' the strained validation (`validation/leverage-coverage.R`, n = 50, 400
#' fits a band) HC4 covered the standardized slopes and R-squared 0.885 to
#' 0.968 of the time where its largest weight lies between n^2 and the limit
#' (HC3 0.818 to 0.932, HC0 0.725 to 0.840), but only 0.552 to 0.818 above
#' the limit (HC3 0.662 to 0.892, HC0 0.490 to 0.603). The refusal happened
#' in 4% of HC4 fits of that design at n = 30, 1% at n = 50, and 4% of the
#' lognormal-and-square design at n = 50. Drop such rows or merge their
#' level with another; the error suggests `"hc3"` where its weights stay
#' within the limit, else `"hc0"`, which takes every row, but then the
#' intervals of what such a row alone decides are too narrow.
#'
#' **Observations that decide an interval.** Each row's influence on the
#' slopes gives its share of each slope's sampling variance under the
#' chosen type (its term of the sum that makes the slope's variance). When
#' one observation carries more than a
#' third of a slope's variance, the print-out and `summary()` name it, with
#' its leverage and its shares, and give the intervals of those
#' standardized slopes under `"hc3"` and `"hc0"` for comparison where they
#' differ from the chosen type's at the digits printed (from the same
#' moments and the same normals as the call's own draws, so that the types
#' differ by their sampling covariance alone; this costs two more passes
#' over the rows and the products and statistics of two more sets of draws,
#' which `options(sorvat.share_comparison = FALSE)` leaves out); `glance()` gives the
#' largest share (`max.obs.share`). HC4 multiplies a row's squared
#' residual by 1 / (1 - h)^delta with delta up to 4, against 2 for HC3 and
#' 0 for HC0, so a row of high leverage counts for much more under HC4 and
#' the intervals of the slopes it decides widen: in
#' `lm(sr ~ pop15 + pop75 + dpi + ddpi, LifeCycleSavings)` Libya (h = 0.531,
#' weight 20.6 under HC4, 4.5 under HC3) carries 88% of the variance of the
#' slope of ddpi under HC4 (61% under HC3, 30% under HC0), and the 95%
#' interval of its standardized slope runs from -0.349 to 0.453 under HC4,
#' from -0.078 to 0.386 under HC3 and from 0.055 to 0.379 under HC0
#' (lavaan's MLR: 0.113 to 0.411). Which is right rests on that one
#' country: HC4 is built
#' not to trust a residual that a point of high leverage has pulled towards
#' the fit, and the note says that the interval rests on such a point.
#'
#' **Nearly collinear regressors.** `omega` and the square root of it that
#' the draws use are worked out for the regressors whitened by the Cholesky
#' factor of their covariance matrix, and mapped back: the parameter row is
#' a linear function of the whitened one, so the draws have exactly the same
#' distribution, but the whitened covariance is well conditioned whatever the
#' collinearity, where `omega` itself spans more orders of magnitude than a
#' factorization resolves once the condition number of the regressors'
#' correlation matrix passes about 1e8 (R-squared intervals from 0.20 to 0.96
#' and from 1.00 to 1.00 where the bootstrap gives 0.145 to 0.231). With the
#' whitened form the intervals of such a fit agree with those of the same
#' model with the collinear column replaced by its residual, up to condition
#' numbers of 4e12, as far as `lm()` fits.
#'
#' **Inadmissible draws.** When more than 5% of the candidate draws are
#' inadmissible, a warning gives the share and how far the kept draws of the
#' regressors' covariances moved from `theta` and `omega`: the kept draws are
#' a normal distribution cut at the boundary of positive definite matrices,
#' and over 78 fits their means and standard deviations departed from
#' `theta` and `omega` by 7% to 60% above a share of 5% (by at most 6.6%,
#' mostly Monte Carlo noise, below 3%). `summary()` reports the share.
#'
#' **Centre and estimates.** The draws are centred on the parameter row with
#' unbiased variance components (the residual variance on n - k - 1 degrees
#' of freedom, the regressors' covariances on n - 1), while the estimates
#' printed are the usual sample statistics, those of `lm()` on standardized
#' data. The centre's R-squared is therefore a little lower than the
#' estimate; this partly offsets the upward bias of the sample R-squared, and
#' in the validation it gave better coverage of R-squared than centring on
#' the sample covariance matrix, at the cost of a slight imbalance of the
#' slopes' misses.
#'
#' **R-squared of the draws.** The R-squared of each draw is adjusted for the
#' k slopes it was fitted with, 1 - (1 - R^2)(n - 1) / (n - k - 1), and kept
#' at 0 or above; the estimate printed stays the sample R-squared. The noise
#' of the drawn slopes adds about k (1 - R^2) / n to the R-squared of every
#' draw, on top of the upward bias of the sample R-squared, so the plain
#' draws sat above the estimate and missed on the left. Measured by
#' `validation/rsquared.R` (1000 replications a cell, 2000 draws; coverage
#' of the 95% interval, plain draws against adjusted draws, the default
#' type): k = 8, n = 80, normal data 0.890 against 0.972 (the bootstrap
#' 0.703); n = 100 0.900 against 0.968; n = 200 0.919 against 0.955; t(3)
#' errors, k = 3, n = 60 0.838 against 0.921 (bootstrap 0.779); lognormal
#' regressors with heteroskedastic errors, n = 80 0.963 against 0.955; an
#' R-squared of 0.015 at n = 50 0.651 against 0.974 (bootstrap 0.574), whose
#' interval now reaches 0. The adjusted intervals are about 5 to 10% wider.
#' Also tried and dropped there: moving the percentile interval by the
#' distance of the draws' median from the estimate (0.875 at k = 8, n = 80),
#' by twice that (0.854), and the reflected ("basic") interval (0.831). Not
#' tried: exact normal-theory intervals (Lee, 1971), Fisher's z for the
#' partial correlations, and calibration by a parametric or smoothed
#' bootstrap. The R-squared change of [mc_delta_rsq()], the semipartial and
#' the squared partial correlations are not adjusted.
#'
#' **Limits of the method.** The distribution-free types need a sample well
#' above the number of distinct entries of the covariance matrix of
#' (y, x1, ..., xk), p(p + 1) / 2 with p = k + 1: below n - 1 = p(p + 1) / 2
#' their covariance cannot have full rank and the call stops; not far above
#' it they are noisy, and a call can stop because too few draws are
#' admissible. In the validation (1000 replications per cell, normal and
#' skewed heteroskedastic populations, k = 2 and k = 6; see the package
#' README) the default covered each statistic 0.923 to 0.993 of the time from
#' n = 50 with k = 2 and from n = 100 with k = 6, where the percentile
#' bootstrap covered 0.80 to 0.99. The low end is the slope of a regressor
#' with heteroskedastic errors (misses of about 6% on one side); the high end
#' are the squared partial correlations of small effects. At k = 6 and
#' n = 30, R-squared was covered only 0.72 (skewed) to 0.87 (normal) of the
#' time, every miss on the left: the upward bias of the sample R-squared
#' (the bootstrap: 0.53 to 0.58).
#' Percentile intervals of R-squared and of squared partial correlations can
#' never contain 0 and undercover when the population value is near 0: an
#' R-squared of 0.0153 at n = 50 was covered 0.88 of the time by the 95%
#' intervals of both the default and the normal type, every miss on the
#' left. When an estimate lies outside its own interval a warning says so.
#'
#' **Weights.** A fit with weights v_i (`lm(..., weights = )`, or the
#' formula method's `weights`) gives the statistics of the weighted moments:
#' the weighted means and the weighted covariance matrix sum of v_i (z_i - zbar_v)(z_i - zbar_v)' /
#' (n - 1) with the weights rescaled to mean 1, so that the estimates equal
#' those of `lm()` with the same weights on data standardized with weighted
#' standard deviations, and the weighted R-squared of `summary.lm()`. Rows of
#' weight zero are dropped, as `lm()` drops them from its degrees of freedom;
#' n counts the others. Rescaling the weights changes nothing but the
#' residual variance in `theta`, which is `sigma(fit)^2 / mean(v)`. The
#' distribution-free types take row i's deviation v_i (d_i - dbar_v), its
#' influence on the weighted covariance matrix, so that the slope block is
#' `sandwich::vcovHC()` of the weighted fit (treating the weights as sampling
#' weights, as the sandwich does, which is right for both sampling and
#' precision weights); the leverages are those of the weighted fit.
#' `type = "normal"` with weights treats them as precision weights (error
#' variance sigma^2 / v_i) and the regressors as multivariate normal
#' independently of the weights: the slope block is `vcov(fit)`, the
#' residual variance has variance 2 sigma^4 / (n - k - 1), and the
#' regressors' covariances have the normal-theory covariance of n_eff =
#' (sum v)^2 / sum v^2 rows (Kish's effective sample size) instead of n.
#' With sampling weights that depend on the data, use a distribution-free
#' type.
#'
#' **Clustered data (`cluster`).** With `cluster`, the rows of a cluster may
#' be dependent and the clusters are taken as independent. Gamma is built
#' from the sums of the rows' deviations v_i (d_i - dbar_v) within each of
#' the G clusters: Gamma = sum over clusters of g_c g_c' / n. The types for
#' clustered data:
#' * `"cr2"` (the default with `cluster`): the bias-reduced linearisation of
#'   Bell and McCaffrey (2002) in the form of Pustejovsky and Tipton (2018):
#'   in the cross-products the residuals of cluster j are replaced by A_j e_j,
#'   A_j the inverse symmetric square root of the block of (I - H)(I - H)'
#'   of the cluster (H the hat matrix of the fit, weighted if the fit is),
#'   which makes them unbiased under independent rows of equal variance. The
#'   slope block equals `clubSandwich::vcovCR(fit, cluster, type = "CR2")`.
#' * `"cr0"`: Gamma times G / (G - 1); the slope block equals
#'   `sandwich::vcovCL(fit, cluster, type = "HC0")` (whose default
#'   `cadjust = TRUE` applies that factor).
#' * `"cr1"`: Gamma times G / (G - 1) (n - 1) / (n - k - 1); the slope block
#'   equals `sandwich::vcovCL(fit, cluster, type = "HC1")`.
#'
#' The factors and adjustments apply to every block of Gamma. G clusters give
#' Gamma a rank of at most G - 1, so at least p(p + 1) / 2 + 1 clusters are
#' needed, p = k + 1; the intervals rest on the number of clusters much as
#' those of independent rows rest on n. The other types treat the rows as
#' independent and refuse `cluster`; the types for clustered data need it.
#'
#' **Normal or t draws (`distribution`).** With few independent units the
#' sampling covariance is itself estimated from few of them, and normal
#' draws are too light in their tails. The cluster-robust types draw from a
#' multivariate t by default: each candidate's normal vector divided by
#' sqrt(chi-square(df) / df), one chi-square per candidate (a scale mixture
#' of normals, so the screening of admissibility is the same), with df the
#' smallest of the slopes' degrees of freedom: the Satterthwaite degrees of
#' freedom of `clubSandwich::coef_test(vcov = "CR2")` for `"cr2"`, G - 1 for
#' `"cr0"` and `"cr1"`. In the validation (`validation/few-units.R`, 1000
#' replications per cell, G = 15 to 100 clusters of equal and unequal
#' sizes, a cluster-level and a within regressor) CR2 with t draws covered
#' every statistic away from its bound 0.927 to 0.989 of the time, and
#' normal draws 0.886 to 0.950, the cluster bootstrap 0.893 to 0.953; the
#' intervals are wider (at G = 15, 0.452 against 0.362 on average), less so
#' as G grows. The other types draw from the normal by default;
#' `distribution = "t"` gives them t draws on n - k - 1 degrees of freedom,
#' which moved coverage by less than 0.01 in samples of 30 to 70.
#'
#' **Missing values (`missing`, `auxiliary`).** By default
#' (`missing = "listwise"`) the rows with a missing value of a model variable
#' are dropped, as `lm()` drops them. With `missing = "fiml"` every observed
#' value is used, by full-information maximum likelihood: the saturated
#' normal model (all means, variances and covariances free) of the outcome,
#' the regressor columns of the model matrix and the `auxiliary` variables is
#' fitted by EM to every row that observes the outcome or a regressor (rows
#' that observe none are dropped, and counted in the print-out), and the
#' auxiliaries are then marginalised out (the saturated correlates of Graham,
#' 2003): they inform the estimates through their correlations with the
#' model's variables, which keeps the estimates consistent when the
#' missingness depends on them. The covariance matrix of the estimates is the
#' ML matrix times n / (n - 1), n the rows used, so that complete data give
#' the listwise results (to 1e-10); theta, omega and the draws then follow
#' through the same Jacobian as for complete data, so that every derived
#' statistic works unchanged:
#' * `"normal"`: the inverse observed information of the saturated model,
#'   with the variances on theta's degrees of freedom: the slopes' block is
#'   lavaan's `vcov()` of `sem(missing = "ml", fixed.x = FALSE, information =
#'   "observed")` times n / (n - k - 1).
#' * the HC types and `"adf"`: the sandwich, each row's score times the
#'   inverse information; `"hc0"` and `"adf"` give lavaan's `estimator =
#'   "MLR"` `vcov()` of the slopes. The HC types weight the rows of the
#'   slopes and the residual variance by their leverage weights as for
#'   complete data, with the leverages of the least-squares fit on the
#'   EM-completed data (each missing value replaced by its conditional mean
#'   given the row's observed values); `"hc1"` is the sandwich times
#'   n / (n - k - 1).
#' * `"cr0"` and `"cr1"` (the default with `cluster`): the scores summed by
#'   cluster, times G / (G - 1) (lavaan's cluster-robust MLR) and for
#'   `"cr1"` also (n - 1) / (n - k - 1). `"cr2"` has no analogue (its
#'   bias-reduced residuals belong to a least-squares fit of complete rows)
#'   and is refused.
#'
#' The leverage correction of HC4 has no direct analogue under FIML, so
#' three candidates were measured by `validation/fiml.R` (1500 replications
#' a cell; data missing completely at random, at random on the outcome and
#' a regressor, and at random on an auxiliary variable given as
#' `auxiliary`; normal, and skewed heteroskedastic data; n = 100 and 300;
#' 20 to 25% of the outcome's and of a regressor's values missing): the
#' plain sandwich (`"hc0"`), the sandwich times n / (n - k - 1) (`"hc1"`)
#' and the leverage weighting of the score rows (`"hc4"`). The leverage
#' weighting was adopted and is the default: over the 84 cell-by-statistic
#' combinations it covered 0.791 to 0.965 of the time (`"hc0"` 0.709 to
#' 0.954, `"hc1"` 0.715 to 0.959, `"normal"` 0.477 to 0.971, multiple
#' imputation with m = 20 0.623 to 0.973, lavaan's MLR delta-method
#' intervals 0.761 to 0.950), never fell outside 0.925 to 0.975 where
#' multiple imputation was inside it, and fell more than 0.01 below multiple
#' imputation twice (by 0.011; `"hc0"` 42 times).
#' On normal data every FIML type covered 0.917 to 0.971. On skewed data the
#' intervals of `"hc4"` are wider than those of multiple imputation (0.43
#' against 0.37 on average). Under missingness at random with skewed data
#' every method fell short (FIML `"hc4"` down to 0.791, multiple imputation
#' to 0.623, complete cases to 0.513): the normal model is then misspecified
#' and the first slope is biased by -0.10 to -0.15 with FIML and multiple
#' imputation alike (complete cases -0.17 to -0.18). FIML's standardized
#' slopes were no more biased than those of multiple imputation; its
#' R-squared, the sample R-squared of the ML moments, was up to 0.02 more
#' biased upwards at n = 100. R-squared's draws, and the adjusted R-squared
#' of `glance()` and [mc_table()], are therefore adjusted by its effective
#' sample size (`missing_data$effective_n`): n times the ratio of
#' R-squared's normal-theory variance from n complete rows to its variance
#' under the saturated model. `validation/fiml-rsquared.R` (500 replications
#' a cell, n = 100, 30% of the outcome and a regressor missing, five designs)
#' measured the adjusted R-squared's bias at -0.008 to +0.018 (by n: +0.003
#' to +0.030; multiple imputation -0.007 to +0.017) and the coverage of its
#' interval at 0.934 to 0.980 (by n 0.930 to 0.966).
#'
#' Not available with `missing = "fiml"`: weights; `standardize = "refit"`;
#' factors with missing values (impute the data several times, with mice
#' say, and give the fits on the imputations); and a variable with missing
#' values that enters more than one column of the model matrix (an
#' interaction, or a power of it beside it), whose tied columns the saturated
#' model would treat as free of each other. Factors without missing values
#' enter through their dummy columns, and products and functions of complete
#' variables, or a function of an incomplete variable that enters once
#' (`log(x)`), are columns like any other. For an `lm` fit, the full data are
#' its `data` evaluated in the environment of its formula, at its `subset`;
#' their complete rows must still hold the values of the fit's model frame
#' (else the call is refused, naming the variables that changed). Every
#' variable (auxiliaries included) needs three or more observed values, not
#' all the same. The moments, their information and the leverages are
#' worked out on the columns centred at their observed means and divided by
#' their observed standard deviations, so that the results do not depend on
#' the units or the origin of any variable.
#'
#' **Columns or variables (`standardize`).** With `standardize = "columns"`
#' (the default) the statistics are those of the columns of the model
#' matrix: each dummy column of a factor and each product column of an
#' interaction is standardized as a column of its own (lavaan's `std.all`,
#' `parameters::standardize_parameters(method = "basic")`). With
#' `standardize = "refit"` the variables are standardized before the model
#' matrix is formed, as `parameters::standardize_parameters(method =
#' "refit")` does: every numeric variable (the outcome included) is centred
#' at its mean and divided by its standard deviation, factors keep their 0/1
#' dummies, and the model is refitted. A product term is then scaled by
#' SD(A) SD(B) / SD(y), a main effect in the presence of its interaction is
#' the simple effect at the mean of the other variable, and a dummy's slope
#' is its difference in SDs of y. `betastar` are the refitted coefficients;
#' R-squared, `spcor` and `pcorsq` are those of the refitted columns.
#'
#' Each refitted column is a linear combination of the columns of the model
#' matrix whose coefficients are products of the variables' negated means
#' over products of their SDs, so these statistics depend on the means of
#' the columns as well as on their covariance matrix. The draws carry the
#' means: the parameter row is extended by the k column means, with the
#' sampling covariance of the extended row from the same fourth-moment
#' matrix extended by each row's centred values (its influence on the
#' means), which brings in the third moments of the data as the blocks
#' between the means and the covariances (and, with leverage weights or
#' clusters, the same weights or cluster sums); under `type = "normal"` the
#' means are independent of the rest, with covariance Sigma_xx / n (n_eff
#' with weights). The means are drawn given each draw's parameter row from
#' their conditional normal distribution, so the covariance draws are the
#' same as those of `standardize = "columns"` with the same seed. With
#' weights the SDs are those of reliability weights, sum v (x - m)^2 /
#' (sum v - sum v^2 / sum v), as in `parameters`. The model must be built
#' from numeric variables, factors and their products, with every
#' lower-order term of its interactions, and the fit must keep its model
#' frame. A transformed term whose column of the model frame is a numeric
#' vector (`log(x)`, `sqrt(x)`, `I(x^2)`) is standardized as a variable of
#' its own, after the transformation: `log(x) * z` refits on the
#' standardized log(x) and z and their product, as if `log(x)` had been
#' made a variable of the data. (`parameters` instead transforms the
#' standardized variable, log(z - min(z) + 1) or z^2, which fits another
#' model; its estimates agree with these when the transformed variable is
#' a variable of the data.) A term whose column is a matrix (`poly(x, 2)`,
#' `splines::ns(x, 3)`) has no one mean and SD and is refused.
#' [mc_delta_rsq()] and [mc_function()] work on the covariance matrices of
#' the analysed columns of each draw: under `"refit"` those of the refitted
#' columns (the standardized variables and their products), so that in
#' `lm(mpg ~ wt * hp, mtcars)` the variance of `wt` is 1 in every draw, while
#' under `"columns"` it varies from draw to draw; R-squared changes of type
#' II and hierarchical ones are the same under both standardizations, which
#' span the same models (see [mc_delta_rsq()]).
#'
#' For the joint contribution of a factor or a polynomial, see
#' [mc_delta_rsq()].
#'
#' Every statistic is free of the units of the variables, and the work is done
#' on data rescaled to unit variances, so that multiplying a variable by any
#' power of ten changes nothing but `theta`, `omega` and `sigma`, which are
#' reported in the data's own units.
#'
#' **Cost.** The sums over rows are compiled passes over the data: the
#' distribution-free types cost about n q^2 / 2 multiply-adds for
#' q = (k + 1)(k + 2) / 2 (at n = 1e6, k = 5, about 1.5 times the time of
#' `lm()`), normal theory one pass for the covariance matrix, and CR2 time
#' and memory linear in each cluster's rows (no matrix of a cluster's rows
#' squared). Before any work a call is refused, with what would fit, when
#' its memory would exceed what the machine has free or its time (judged
#' from k, n, the clusters, the imputations, the saturated model of
#' `missing = "fiml"` and `draws`, at the measured speed of this machine)
#' would exceed `options(sorvat.max_seconds)`, 600 seconds by default; the
#' option must be one positive number. The draws count for their time as
#' well as their memory: where they take most of it, the refusal says how
#' many fit. [mc_dominance()], [mc_moderation()] and [mc_paths()] count
#' their own steps in the same way (the 2^g subsets of g terms in each
#' draw; the Johnson-Neyman search; the paths between the variables). The speed is measured
#' once per session without R's random number generator, so no call
#' changes `.Random.seed` or creates it.
#'
#' @param object An `lm` fit with an intercept; a formula, with `data`; a
#'   covariance (or correlation) matrix of the outcome and the regressors,
#'   with `n`; or fits on multiply imputed data (see
#'   [mc_standardized.mira()]).
#' @param ... Further arguments for the methods. Arguments that no method
#'   takes, or that do not apply to `object`, are an error.
#' @param draws Number of admissible Monte Carlo draws, a positive whole
#'   number.
#' @param type Sampling covariance of the parameter row; see Details. Case
#'   does not matter (`"HC3"` is `"hc3"`, as sandwich spells it). The
#'   cluster-robust types (`"cr2"`, `"cr1"`, `"cr0"`) draw from a
#'   multivariate t on the smallest of the slopes' degrees of freedom, the
#'   others from the normal (see `distribution`).
#' @param level Confidence levels of the intervals: 0.95 by default, as for
#'   [confint()]; several levels are stored together with, say,
#'   `level = c(0.95, 0.99, 0.999)` (each level is also a call of
#'   `confint(res, level = )` away, from the same draws).
#' @param seed `NULL`, or a whole number with which the random-number
#'   generator is seeded for this call only; the caller's generator state is
#'   restored afterwards, also when there was none. The draws' normals come
#'   from the companion's generator (dqrng's Xoshiro256++ with a ziggurat,
#'   about six times as fast as [rnorm()], the same on every machine),
#'   seeded by two integers drawn from R's generator, so that `seed` (or
#'   [set.seed()] before a call with `seed = NULL`) reproduces them; with
#'   `seed = NULL` a call advances the caller's `.Random.seed` by those two
#'   integers alone. `options(sorvat.normals = "rnorm")` draws them with
#'   [rnorm()] instead, as sorvat 0.1.0 did, which gives its results on the
#'   same seed (and advances `.Random.seed` by every normal drawn).
#' @param cluster `NULL`, or the cluster of each row for clustered data: a
#'   one-sided formula of one variable such as `~ school`, evaluated in the
#'   data of the fit (or in `data`, with its `subset` and missing values), or
#'   a vector with a value for each row of the fit (with `missing = "fiml"`,
#'   for each row of the data at its `subset`, rows with missing values
#'   included). See Details.
#' @param distribution `NULL` (the default) for the draws of the type: a
#'   multivariate t for the cluster-robust types, normal for the others; or
#'   `"normal"` or `"t"` to choose. See Details.
#' @param standardize `"columns"` (the default) or `"refit"`: standardize
#'   the columns of the model matrix, or the variables before the model
#'   matrix is formed. See Details.
#' @param missing `"listwise"` (the default): drop the rows with a missing
#'   value of a model variable, as `lm()` does; or `"fiml"`: use every
#'   observed value, by full-information maximum likelihood. See Details.
#' @param auxiliary `NULL`, or with `missing = "fiml"` a one-sided formula of
#'   variables of the data outside the model, such as `~ z1 + z2`, that enter
#'   the saturated model and are marginalised out: variables that predict
#'   the missingness or the missing values. See Details.
#' @param max_iterations,em_tolerance With `missing = "fiml"`: the most EM
#'   iterations of the saturated model (a whole number from 1 to 1e7,
#'   default 10000) and the tolerance at which they stop (from 1e-15 to
#'   0.1, default 1e-10): the largest change of a mean over its standard
#'   deviation, or of a covariance over the product of the two. Raise
#'   `max_iterations` when the iterations do not converge (much missing
#'   information, variables rarely observed together converge slowly).
#' @param data A data frame for the formula.
#' @param weights,subset,na.action Passed to [stats::lm()], which evaluates
#'   `weights` and `subset` in `data`; see Details for weights.
#' @param group `NULL`, or for a formula a column name of `data` or a
#'   factor with a value for each of its rows: the model is then estimated,
#'   standardized and drawn in each group on its own, and the result (of
#'   class `"mc_groups"`, see [mc_group_methods]) holds each group's result
#'   and the differences of their statistics between groups. The
#'   standardization is within groups: each group's statistics are in its
#'   own standard deviations (a standardized slope of 0.4 in one group and
#'   0.3 in another may come from equal raw slopes and unequal spreads).
#'   Each group draws from a seed of its own, drawn from `seed` (or from the
#'   session's stream when `seed` is NULL) and stored in `seeds`: the whole
#'   result is reproducible from `seed`, the groups' draws are independent,
#'   and each group's result equals `mc_standardized()` on that group's rows
#'   with its seed. A difference's draws are the differences of the two
#'   groups' draws, so its interval is that of the difference of
#'   independent estimates. A group needs at least k + 2 rows, and every
#'   model variable must vary within every group.
#' @param reference With `group`: `NULL` (the default) for the differences
#'   of every pair of groups (the later level minus the earlier), or a
#'   level, for each other group minus that one.
#' @param n Sample size behind the matrix.
#' @param outcome Row of the matrix that belongs to the outcome, by number or
#'   by name; the other rows are the regressors.
#'
#' @return An object of class `"mc_standardized"`, a list with
#'   * `call`: the matched call; `title`: what the statistics are;
#'   * `coefficients`: the point estimates, named `"betastar x1"`, ...,
#'     `"rsq"`, `"spcor x1"`, ..., `"pcorsq x1"`, ...;
#'   * `labels`: the term and the kind (`"betastar"`, `"rsq"`, `"spcor"`,
#'     `"pcorsq"`) of each statistic, through which statistics are chosen;
#'   * `draws`: the statistics of the usable draws, a column per statistic;
#'   * `discarded`: the numbers of inadmissible draws replaced, and of
#'     admissible draws dropped because their statistics could not be
#'     computed (`"inadmissible"`, `"unusable"`);
#'   * `type`, `level`, `seed`: the settings;
#'   * `n`, `k`: the number of observations and of regressors;
#'     `na_dropped`: rows the fit dropped for missing values (with
#'     `missing = "fiml"`, the rows without any observed value);
#'   * `missing_data`: with `missing = "fiml"`, the rows used and dropped,
#'     the number of patterns of missing values among the outcome and the
#'     regressors (`patterns`), the share missing of each variable of the
#'     saturated model (`share`, auxiliaries included), of the outcome's
#'     and regressors' cells (`cells`) and the effective sample size of
#'     R-squared (`effective_n`), with the saturated model's normal-theory
#'     covariance of the half-vector of the outcome's and regressors' ML
#'     covariance matrix, in their standard deviations (`acov`), from which
#'     it comes; else `NULL`;
#'   * `outcome`, `regressors`: the variable names; `terms`: the model
#'     matrix columns of each term of the model;
#'   * `theta`, `omega`: the estimated parameter row and its sampling
#'     covariance, in the data's units, with names;
#'   * `sigma`: the sample covariance matrix of the outcome and the
#'     regressors; `scales`: the standard deviations of the variables;
#'     `unit_sigma`: the sample covariance matrix on the unit-variance scale
#'     of the draws, `sigma` divided by `outer(scales, scales)`;
#'   * `vech`: the half-vectors of the covariance matrices of the usable
#'     draws on the unit-variance scale (multiply element (i, j) by
#'     `scales[i] * scales[j]` for the data's units), from which
#'     [mc_differences()], [mc_delta_rsq()] and [mc_function()] work;
#'   * `rng`: the generator's kinds (as [RNGkind()] gives them) with which
#'     the draws were made, shown with the seed and used by [update()];
#'   * `df`: the degrees of freedom of the slopes' t intervals and their
#'     rule (see [mc_table()]); `draws_df`: those of t draws (`Inf` for
#'     normal draws); `clusters`: the number of clusters, or `NULL`;
#'   * `table`: the estimates, standard errors and bounds at `level`,
#'     worked out once;
#'   * `pooling`: for imputed data, the number of imputations and the
#'     fraction of missing information of each parameter; else `NULL`;
#'   * `observation_shares`: under the HC types and `"adf"`, the five
#'     largest shares of each slope's sampling variance (the diagonal of
#'     `omega`) that single observations carry: a data frame with `term`,
#'     `unit` (the row name), `share`, `leverage` and `high_leverage`
#'     (above twice the mean leverage; a row below it carries its share by
#'     a large residual); `NULL` for normal theory, clustered types, a
#'     covariance matrix and pooled imputations;
#'   * `share_comparison`: where a share exceeds a third, the intervals of
#'     those standardized slopes under `"hc3"` and `"hc0"` at the first
#'     `level` (`level`, `statistics`, their names, `bounds`, a matrix per
#'     type, and `refused`, the types that refuse the fit's leverages);
#'     else `NULL`. [mc_paths()] and [mc_moderation()] give the same for
#'     the slopes of their equations and the statistics that rest on them.
#'
#'   It has methods for [print()], [summary()], [coef()], [vcov()] (the
#'   covariance of the draws), [confint()], [as.data.frame()], [stats::nobs()],
#'   [plot()], and `tidy()` and `glance()`.
#'
#' @references
#' Browne, M. W. (1984). Asymptotically distribution-free methods for the
#' analysis of covariance structures. *British Journal of Mathematical and
#' Statistical Psychology*, 37, 62-83.
#'
#' Cribari-Neto, F. (2004). Asymptotic inference under heteroskedasticity of
#' unknown form. *Computational Statistics & Data Analysis*, 45, 215-233.
#'
#' Cribari-Neto, F., & da Silva, W. B. (2011). A new
#' heteroskedasticity-consistent covariance matrix estimator for the linear
#' regression model. *AStA Advances in Statistical Analysis*, 95, 129-146.
#'
#' Cribari-Neto, F., Souza, T. C., & Vasconcellos, K. L. P. (2007). Inference
#' under heteroskedasticity and leveraged data. *Communications in
#' Statistics - Theory and Methods*, 36, 1877-1888.
#'
#' Dudgeon, P. (2017). Some improvements in confidence intervals for
#' standardized regression coefficients. *Psychometrika*, 82, 928-951.
#'
#' Bell, R. M., & McCaffrey, D. F. (2002). Bias reduction in standard errors
#' for linear regression with multi-stage samples. *Survey Methodology*, 28,
#' 169-181.
#'
#' Enders, C. K. (2010). *Applied missing data analysis*. Guilford Press.
#'
#' Graham, J. W. (2003). Adding missing-data-relevant variables to FIML-based
#' structural equation models. *Structural Equation Modeling*, 10, 80-100.
#'
#' Jones, J. A., & Waller, N. G. (2015). The normal-theory and asymptotic
#' distribution-free (ADF) covariance matrix of standardized regression
#' coefficients: Theoretical extensions and finite sample behavior.
#' *Psychometrika*, 80, 365-378.
#'
#' Long, J. S., & Ervin, L. H. (2000). Using heteroscedasticity consistent
#' standard errors in the linear regression model. *The American
#' Statistician*, 54, 217-224.
#'
#' MacKinnon, D. P., Lockwood, C. M., & Williams, J. (2004). Confidence limits
#' for the indirect effect: Distribution of the product and resampling
#' methods. *Multivariate Behavioral Research*, 39, 99-128.
#'
#' MacKinnon, J. G., & White, H. (1985). Some heteroskedasticity-consistent
#' covariance matrix estimators with improved finite sample properties.
#' *Journal of Econometrics*, 29, 305-325.
#'
#' Preacher, K. J., & Selig, J. P. (2012). Advantages of Monte Carlo
#' confidence intervals for indirect effects. *Communication Methods and
#' Measures*, 6, 77-98.
#'
#' Pustejovsky, J. E., & Tipton, E. (2018). Small-sample methods for
#' cluster-robust variance estimation and hypothesis testing in fixed effects
#' models. *Journal of Business & Economic Statistics*, 36, 672-683.
#'
#' Yuan, K.-H., & Chan, W. (2011). Biases and standard errors of
#' standardized regression coefficients. *Psychometrika*, 76, 670-690.
#' @seealso [mc_methods] for printing, extracting and plotting the result;
#'   [mc_differences()], [mc_delta_rsq()] and [mc_function()] for further
#'   statistics from the same draws; [mc_standardized.mira()] for multiply
#'   imputed data.
#' @export
#' @examples
#' fit <- lm(mpg ~ wt + hp, data = mtcars)
#' res <- mc_standardized(fit, draws = 5000, seed = 1)
#' res
#' # other levels from the same draws, or stored beside the 95% interval
#' confint(res, level = 0.99)
#' mc_standardized(fit, draws = 5000, seed = 1, level = c(0.95, 0.99))
#' confint(res, "wt", level = 0.9)
#'
#' # A formula and data do the fit on the way
#' mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 5000, seed = 1, level = 0.95)
#'
#' # Weights and a subset pass through to lm()
#' mc_standardized(mpg ~ wt + hp, data = mtcars, weights = disp, subset = cyl > 4,
#'                 draws = 5000, seed = 1, level = 0.95)
#'
#' # An interaction standardized as the variables are, not as the columns
#' mc_standardized(lm(mpg ~ wt * hp, data = mtcars), standardize = "refit", draws = 5000,
#'                 seed = 1, level = 0.95)
#'
#' # Clustered rows: chicks weighed repeatedly, 50 chicks
#' mc_standardized(weight ~ Time + Diet, data = ChickWeight, cluster = ~ Chick, draws = 5000,
#'                 seed = 1)
#'
#' # Missing values by full-information maximum likelihood, every day kept
#' mc_standardized(Ozone ~ Solar.R + Wind + Temp, data = airquality, missing = "fiml",
#'                 draws = 5000, seed = 1, level = 0.95)
#'
#' # From published summary data: a correlation matrix and the sample size
#' R <- cor(mtcars[, c("mpg", "wt", "hp")])
#' mc_standardized(R, n = 32, draws = 5000, seed = 1, level = 0.95)
#'
#' # Each group on its own, and the difference between them
#' mc_standardized(mpg ~ wt + hp, data = mtcars, group = "am", draws = 5000, seed = 1)
mc_standardized <- function(object, ...) UseMethod("mc_standardized")

#' @rdname mc_standardized
#' @export
mc_standardized.lm <- function(object, draws = 20000L,
                               type = "hc4",
                               level = 0.95, seed = NULL, ...,
                               cluster = NULL, standardize = c("columns", "refit"),
                               distribution = NULL, missing = c("listwise", "fiml"),
                               auxiliary = NULL, max_iterations = 10000L, em_tolerance = 1e-10) {
  call <- generic_call(match.call())
  refuse_dots(match.call(expand.dots = FALSE)$..., "an lm fit")
  mc_run(lm_request(object, given_settings(mc_standardized.lm, call, environment())), call)
}

#' @rdname mc_standardized
#' @export
mc_standardized.formula <- function(object, data, draws = 20000L,
                                    type = "hc4",
                                    level = 0.95, seed = NULL, ...,
                                    weights, subset, na.action, cluster = NULL,
                                    standardize = c("columns", "refit"),
                                    distribution = NULL, missing = c("listwise", "fiml"),
                                    auxiliary = NULL, max_iterations = 10000L,
                                    em_tolerance = 1e-10, group = NULL, reference = NULL) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "a formula")
  call <- generic_call(match.call())
  env <- parent.frame()
  settings <- given_settings(mc_standardized.formula, call, environment())
  group_expr <- substitute(group)
  group <- forced_group(group, group_expr)
  request_of <- function(data) formula_request(object, data, fit_arguments_of(call), env, settings)
  if (is.null(group)) {
    if (!is.null(reference)) stop("`reference` needs `group`.", call. = FALSE)
    return(mc_run(request_of(if (!missing(data)) data), call))
  }
  if (missing(data) || !is.data.frame(data)) {
    stop("`group` needs the data: `data` must be a data frame.", call. = FALSE)
  }
  group_run(data, group, group_expr, reference, all.vars(object), seed, request_of,
            function(request) mc_run(request, call), call)
}

#' @rdname mc_standardized
#' @export
mc_standardized.data.frame <- function(object, ...) {
  stop("a data frame needs a model: pass a formula and the data, as in ",
       "mc_standardized(y ~ x1 + x2, data = df), or an lm fit.", call. = FALSE)
}

#' @rdname mc_standardized
#' @export
mc_standardized.matrix <- function(object, n, outcome = 1, draws = 20000L, type = "normal",
                                   level = 0.95, seed = NULL, ...,
                                   distribution = NULL) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "a covariance matrix")
  type <- check_choice(type, names(estimators), "type")
  settings <- check_settings(given_settings(mc_standardized.matrix, match.call(), environment()),
                             type)
  if (estimators[[type]]$needs_data) {
    stop("type = \"", type, "\" needs the observations themselves (their fourth moments); ",
         "from a covariance or correlation matrix only type = \"normal\" is available.",
         call. = FALSE)
  }
  sigma <- summary_covariance(object, outcome)
  k <- nrow(sigma) - 1
  if (missing(n) || !is_whole_number(n) || n <= k + 1) {
    stop("`n` must be a whole number above k + 1 = ", k + 1, ", not ",
         if (!missing(n)) describe(n) else "missing", ".", call. = FALSE)
  }
  mc_run(new_request(new_input("matrix", matrix = sigma, n = n), type, settings),
         generic_call(match.call()))
}

#' @rdname mc_standardized
#' @export
mc_standardized.default <- function(object, ...) {
  stop("`object` must be an lm fit, a formula with `data`, a covariance or correlation ",
       "matrix with `n`, or fits on imputed data (a mira object, a mids object with ",
       "`formula`, or a list of lm fits); not ", describe(object), ".", call. = FALSE)
}

## step: the request ----------------------------------------------------------

# The request of an lm fit, from its settings (method_settings()).
lm_request <- function(object, settings) {
  standardize <- check_choice(settings$standardize, c("columns", "refit"), "standardize")
  missing_values <- check_choice(settings$missing, c("listwise", "fiml"), "missing")
  em <- check_em_settings(missing_values, settings$max_iterations, settings$em_tolerance,
                          any(c("max_iterations", "em_tolerance") %in% settings$given))
  given_type <- "type" %in% settings$given
  if (missing_values == "fiml") {
    # a glm is refused as such before its weights, which are its working
    # weights, are read
    refuse_unsupported_fit(object)
    check_missing_settings(missing_values, settings$auxiliary, !is.null(fit_weights(object)),
                           standardize)
    full <- fit_frame(object)
    clusters <- frame_clusters(settings$cluster, full$data, full$frame)
    type <- check_type(settings$type, given_type, clusters, missing_values)
    checked <- check_settings(settings, type)
    input <- fiml_regression_data(full$frame, full$data, clusters, settings$auxiliary, em)
    return(new_request(input, type, checked))
  }
  weights <- fit_weights(object)
  check_missing_settings(missing_values, settings$auxiliary, !is.null(weights), standardize)
  clusters <- fit_clusters(object, settings$cluster)
  type <- check_type(settings$type, given_type, clusters)
  checked <- check_settings(settings, type)
  input <- regression_data(object, clusters, standardize, weights)
  new_request(input, type, checked)
}

# The request of a formula in `data` (NULL when none was given), with the
# arguments of the fit as written (`fit_arguments`, evaluated by lm() in
# the data and in `env`) and the settings (method_settings()).
formula_request <- function(object, data, fit_arguments, env, settings) {
  standardize <- check_choice(settings$standardize, c("columns", "refit"), "standardize")
  if (!is.data.frame(data)) {
    stop("a formula needs its data: `data` must be a data frame.", call. = FALSE)
  }
  check_formula_outcome(object, data)
  missing_values <- check_choice(settings$missing, c("listwise", "fiml"), "missing")
  check_missing_settings(missing_values, settings$auxiliary, "weights" %in% names(fit_arguments),
                         standardize)
  em <- check_em_settings(missing_values, settings$max_iterations, settings$em_tolerance,
                          any(c("max_iterations", "em_tolerance") %in% settings$given))
  given_type <- "type" %in% settings$given
  if (missing_values == "fiml") {
    if ("na.action" %in% names(fit_arguments)) {
      stop("`na.action` does not apply to missing = \"fiml\", which keeps every row with an ",
           "observed value of the model's variables.", call. = FALSE)
    }
    frame <- fiml_frame(object, data, fit_arguments$subset, env)
    clusters <- frame_clusters(settings$cluster, data, frame)
    type <- check_type(settings$type, given_type, clusters, missing_values)
    checked <- check_settings(settings, type)
    input <- fiml_regression_data(frame, data, clusters, settings$auxiliary, em)
    return(new_request(input, type, checked))
  }
  # lm() evaluates `weights` and `subset` in the data, so it gets them as
  # they were written
  fit_call <- as.call(c(list(quote(stats::lm), formula = object, data = data), fit_arguments))
  fit <- catch_failure(eval(fit_call, env), refuse_failed_fit)
  clusters <- if (inherits(settings$cluster, "formula")) {
    formula_clusters(fit, settings$cluster, data)
  } else fit_clusters(fit, settings$cluster)
  type <- check_type(settings$type, given_type, clusters)
  checked <- check_settings(settings, type)
  input <- regression_data(fit, clusters, standardize)
  new_request(input, type, checked)
}

# lm()'s error for data without a complete row, in words that say what to
# do; any other error of the fit with what it arose in.
refuse_failed_fit <- function(e) {
  if (!identical(conditionMessage(e), gettext("0 (non-NA) cases", domain = "R-stats"))) {
    stop("lm() could not fit the model to `data`: ", conditionMessage(e), call. = FALSE)
  }
  stop("`data` has no row in which the outcome and every regressor are observed, so ",
       "missing = \"listwise\" (the default) leaves nothing to fit. Use missing = \"fiml\", ",
       "which uses every observed value, or impute the data several times (with mice, say) ",
       "and give mc_standardized() the fits on the imputations.", call. = FALSE)
}

## step: the stage ------------------------------------------------------------

# The stage every analysis on the draws runs, from a request (new_request()):
# the cost judged from the input's sizes, the estimation (with the
# estimations under the types compared where the settings ask for them and
# one observation decides a slope), its draws and their standardized
# statistics (sample_estimation()); and `model`, the part every result made
# from these draws shares (model_of_estimation()), whose share_comparison
# each analysis fills with the intervals of its own statistics. Nothing here
# warns about statistics: each result warns about its own
# (new_mc_standardized()).
mc_stage <- function(request) {
  input <- request$input
  settings <- request$settings
  kind <- input_kinds[[input$kind]]
  check_call_cost(input, request$type, settings)
  est <- kind$estimation(input, request$type, settings$share_comparison)
  if (!is.null(est$comparison)) check_call_cost(input, request$type, settings, est$comparison)
  units <- theta_in_units(est)
  warn_units_overflow(est, units)
  labels <- standard_labels(est$regressors)
  sampled <- sample_estimation(est, settings, labels$name)
  list(estimation = est, standardization = sampled$standardization, labels = labels,
       draws = sampled, model = model_of_estimation(est, units, sampled, settings))
}

# The intervals of an analysis's statistics that rest on slopes one
# observation decides (`shares`, see observation_shares()), under the types
# compared (comparison_estimations()), for the stage of `request`: the
# stage's estimations under those types (or, where none of its own slopes
# is decided, the estimation made again under each), drawn with the normals of the
# stage's own draws, and the draws of the result's `statistics` (named as
# the result names them) made from them by `values` (a function of the
# draws of draw_statistics(), a column per statistic) quantiled as
# comparison_bounds() does. NULL where no
# observation decides a slope, or where the settings ask for no comparison.
analysis_comparison <- function(request, stage, shares, statistics, values) {
  if (is.null(shares) || !request$settings$share_comparison) return(NULL)
  if (!any(shares$share > large_share)) return(NULL)
  # the stage's own, where one observation decides one of its slopes
  comparison <- stage$estimation$comparison
  if (is.null(comparison)) {
    kind <- input_kinds[[request$input$kind]]
    comparison <- comparison_estimations(request$type, shares, function(other) {
      kind$estimation(request$input, other, FALSE)
    })
  }
  settings <- request$settings
  compared <- lapply(comparison$estimations, function(other) {
    drawn <- with_seed(settings$seed, {
      draw_statistics(other, standardization_of(other), settings, stage$draws$normal_seed)
    })
    statistics <- values(drawn)
    statistics[finite_rows(statistics), , drop = FALSE]
  })
  comparison_bounds(comparison, compared, settings$level[1], statistics)
}

# The result of mc_standardized(): the standardized statistics of the
# stage's draws.
mc_run <- function(request, call) {
  stage <- mc_stage(request)
  est <- stage$estimation
  model <- stage$model
  compared <- sample_comparison(est, request$settings, stage$draws$normal_seed)
  model["share_comparison"] <- list(comparison_bounds(
    est$comparison, compared, request$settings$level[1],
    colnames(stage$draws$stats)[match(est$comparison$terms, est$regressors)]))
  new_mc_standardized(model, stage$draws$stats, stage$draws$estimates, stage$labels,
                      stage$draws$unusable, std_operations(stage$standardization)$title, call)
}

# The call of a method, shown as a call of the generic.
generic_call <- function(call) {
  call[[1]] <- as.name("mc_standardized")
  call
}
