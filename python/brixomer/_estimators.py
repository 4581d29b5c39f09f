"""Estimators with scikit-learn's conventions (the constructor holds the
settings, fit returns self, what fit learns ends in an underscore,
get_params / set_params), without depending on scikit-learn."""

import inspect

import numpy as np

from . import _knn, _segment, _tables


class _Estimator:
    """get_params, set_params and repr from the constructor's keywords."""

    @classmethod
    def _param_names(cls):
        signature = inspect.signature(cls.__init__)
        return [p.name for p in signature.parameters.values() if p.name != "self" and p.kind != p.VAR_KEYWORD]

    def get_params(self, deep=True):
        return {name: getattr(self, name) for name in self._param_names()}

    def set_params(self, **params):
        names = self._param_names()
        for name, value in params.items():
            if name not in names:
                from ._settings import reject_unknown

                reject_unknown("%s.set_params" % type(self).__name__, {name: value}, names)
            setattr(self, name, value)
        return self

    def __repr__(self):
        defaults = {p.name: p.default for p in inspect.signature(type(self).__init__).parameters.values()}
        changed = ["%s=%r" % (n, v) for n, v in self.get_params().items() if defaults.get(n) is not v
                   and not (isinstance(v, (int, float, str)) and defaults.get(n) == v)]
        return "%s(%s)" % (type(self).__name__, ", ".join(changed))

    def _check_fitted(self, attribute):
        if not hasattr(self, attribute):
            raise AttributeError("This %s is not fitted yet: call fit first" % type(self).__name__)

    def _note_features(self, table):
        self.n_features_in_ = len(table.names)
        if table.frame is not None:
            self.feature_names_in_ = np.asarray(table.names, dtype=object)
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_

    def _table(self, X, what="X"):
        table = _tables.numeric_table(X, None, what)
        if hasattr(self, "n_features_in_") and len(table.names) != self.n_features_in_:
            raise ValueError("%s has %d variables, but %s was fitted with %d" % (
                what, len(table.names), type(self).__name__, self.n_features_in_))
        return table


class NearestNeighbours(_Estimator):
    """The k nearest fitted rows of every row (the KNN action).

    kneighbors() gives the fitted rows' own neighbours (a row is never its
    own), through the pivot index or, with exact=True, exactly;
    kneighbors(X) gives new rows' nearest fitted rows, always exactly.
    Settings as for brixomer.knn().
    """

    def __init__(self, k=10, *, distance="euclidean", exact=False, min_dist=None, threads=None, m=1,
                 max_neighbour=30000, optimistic_stop=0.9, seed=0, block_size=125000, standardise=False,
                 progress=None):
        self.k = k
        self.distance = distance
        self.exact = exact
        self.min_dist = min_dist
        self.threads = threads
        self.m = m
        self.max_neighbour = max_neighbour
        self.optimistic_stop = optimistic_stop
        self.seed = seed
        self.block_size = block_size
        self.standardise = standardise
        self.progress = progress

    def _attributes(self, k, exact):
        return _knn.knn_attributes(k, self.distance, exact, self.min_dist, self.threads, self.m,
                                   self.max_neighbour, self.optimistic_stop, self.seed, self.block_size,
                                   self.standardise)

    def fit(self, X, y=None):
        """Keeps the rows X (a copy) to search."""
        table = _tables.numeric_table(X, None, "X")
        self._attributes(self.k, self.exact)  # refuse bad settings now
        self._note_features(table)
        self._fit_columns = [np.array(c) for c in table.columns]
        self._fit_names = table.names
        self.n_samples_fit_ = table.rows
        return self

    def _fitted_table(self):
        return _tables.NumericTable(self._fit_names, self._fit_columns)

    def kneighbors(self, X=None, k=None, return_distance=True):
        """(distances, indices), n x k each, nearest first: indices into the
        fitted rows (-1 where there are fewer than k), distances float64
        (NaN there). X None: the fitted rows' neighbours among themselves."""
        self._check_fitted("n_samples_fit_")
        k = self.k if k is None else k
        if X is None:
            indices, distances = _knn.run_knn(self._fitted_table(), self._attributes(k, self.exact),
                                              progress=self.progress)
        else:
            query = self._table(X)
            fitted = self._fit_columns
            n_fit = self.n_samples_fit_
            # One table of the fitted rows, which may be neighbours, then
            # the query rows, which get them: the exact lists over both.
            # (float32 with float64 gives float64: the same values.)
            columns = [np.concatenate([f, q]) for f, q in zip(fitted, query.columns)]
            both = _tables.NumericTable(self._fit_names, columns)
            to_flags = np.concatenate([np.ones(n_fit), np.zeros(query.rows)])
            from_flags = 1.0 - to_flags
            indices, distances = _knn.run_knn(both, self._attributes(k, True), from_flags, to_flags,
                                              self.progress)
            indices, distances = indices[n_fit:], distances[n_fit:]
        return (distances, indices) if return_distance else indices


class KMeansSegments(_Estimator):
    """k-means segments of the rows (the DatasetReduction action, algo 1
    or 2), with scikit-learn's names: n_clusters (the action's newSize),
    init 'smart' (smart centers) or 'random', n_init (nRetry), max_iter
    (nIter); the other settings as for brixomer.segment().

    fit gives labels_, cluster_centers_ (single-precision centers as the
    action holds them, widened), weights_ (rows per segment), inertia_ (the
    action's potential: the sum of the rows' distance-kind values to their
    centers, squared Euclidean for the default), n_iter_ (iterations of the
    retry that won); predict gives the nearest center.
    """

    def __init__(self, n_clusters=8, *, init="smart", n_init=1, max_iter=50, smart_retry=1, max_distance=0.01,
                 distance="euclidean", threads=None, seed=0, block_size=125000, standardise=False,
                 progress=None):
        self.n_clusters = n_clusters
        self.init = init
        self.n_init = n_init
        self.max_iter = max_iter
        self.smart_retry = smart_retry
        self.max_distance = max_distance
        self.distance = distance
        self.threads = threads
        self.seed = seed
        self.block_size = block_size
        self.standardise = standardise
        self.progress = progress

    def _method(self):
        if self.init not in ("smart", "random"):
            raise ValueError("init=%r is neither 'smart' nor 'random'" % (self.init,))
        return "kmeans-smart" if self.init == "smart" else "kmeans"

    def fit(self, X, y=None):
        table = _tables.numeric_table(X, None, "X")
        attributes = _segment.segment_attributes(self._method(), self.n_clusters, self.max_iter, self.n_init,
                                                 self.smart_retry, self.max_distance, 1, 10, 300, self.distance,
                                                 self.threads, self.seed, self.block_size, self.standardise)
        result = _segment.run_segment(table, attributes, self.progress)
        self._note_features(table)
        self.labels_ = result.labels
        self.cluster_centers_ = result.centers
        self.weights_ = result.weights
        self.inertia_ = result.potential
        self.n_iter_ = result.n_iter
        return self

    def fit_predict(self, X, y=None):
        return self.fit(X).labels_

    def predict(self, X):
        """The nearest center of every row of X (ties: the lower segment),
        under the fitted distance kind, exactly."""
        self._check_fitted("cluster_centers_")
        query = self._table(X)
        centers = self.cluster_centers_
        known = np.flatnonzero(~np.isnan(centers[:, 0])) if len(centers) else np.zeros(0, dtype=np.int64)
        if self.standardise:
            raise NotImplementedError("predict with standardise=True: the centers' z-scores are the fitted rows'")
        nearest = NearestNeighbours(1, distance=self.distance, exact=True, threads=self.threads)
        nearest.fit(centers[known])
        rows = np.column_stack(query.columns) if query.columns else np.zeros((query.rows, 0))
        _, indices = nearest.kneighbors(rows)
        return np.where(indices[:, 0] >= 0, known[np.maximum(indices[:, 0], 0)], -1)


class GraphSegments(_Estimator):
    """Graph grouping of the rows (the DatasetReduction action, algo 0):
    nearest-neighbour arcs, shortest first, join groups of at most
    reduction_factor rows. Settings as for brixomer.segment(); fit gives
    labels_."""

    def __init__(self, reduction_factor=1, *, m=10, max_neighbour=300, distance="euclidean", threads=None, seed=0,
                 block_size=125000, standardise=False, progress=None):
        self.reduction_factor = reduction_factor
        self.m = m
        self.max_neighbour = max_neighbour
        self.distance = distance
        self.threads = threads
        self.seed = seed
        self.block_size = block_size
        self.standardise = standardise
        self.progress = progress

    def fit(self, X, y=None):
        table = _tables.numeric_table(X, None, "X")
        attributes = _segment.segment_attributes("graph", 300000, 50, 1, 1, 0.01, self.reduction_factor, self.m,
                                                 self.max_neighbour, self.distance, self.threads, self.seed,
                                                 self.block_size, self.standardise)
        self.labels_ = _segment.run_segment(table, attributes, self.progress).labels
        self._note_features(table)
        return self

    def fit_predict(self, X, y=None):
        return self.fit(X).labels_
