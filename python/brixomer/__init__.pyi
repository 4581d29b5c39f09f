# Type stubs of the brixomer package: the functions, their results and the
# estimators.
from typing import Any, Callable, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
import pandas

__version__: str

Data = Union[npt.ArrayLike, pandas.DataFrame]
Flags = Union[str, npt.ArrayLike, None]
Progress = Union[Callable[[str, int, int], Any], bool, None]
Distance = Union[str, int]

def knn(data: Data, k: int = 10, *, columns: Optional[Sequence[str]] = None, key: Optional[str] = None,
        distance: Distance = "euclidean", exact: bool = False, min_dist: Optional[float] = None,
        from_: Flags = None, to: Flags = None, threads: Optional[int] = None, m: int = 1,
        max_neighbour: int = 30000, optimistic_stop: float = 0.9, seed: int = 0, block_size: int = 125000,
        standardise: bool = False, progress: Progress = None) -> Union[Tuple[np.ndarray, np.ndarray], pandas.DataFrame]: ...

class Segments(NamedTuple):
    labels: Union[np.ndarray, pandas.Series]
    centers: Union[np.ndarray, pandas.DataFrame, None]
    weights: Union[np.ndarray, pandas.Series, None]
    distances: Union[np.ndarray, pandas.Series, None]
    n_iter: Optional[int]
    potential: Optional[float]

def segment(data: Data, method: Union[str, int] = "graph", *, columns: Optional[Sequence[str]] = None,
            key: Optional[str] = None, new_size: int = 300000, n_iter: int = 50, n_retry: int = 1,
            smart_retry: int = 1, max_distance: float = 0.01, reduction_factor: int = 1, m: int = 10,
            max_neighbour: int = 300, distance: Distance = "euclidean", threads: Optional[int] = None,
            seed: int = 0, block_size: int = 125000, standardise: bool = False,
            progress: Progress = None) -> Segments: ...

class Assignment(NamedTuple):
    shown: Union[np.ndarray, pandas.DataFrame]
    revenue: Union[np.ndarray, pandas.DataFrame]
    customer_revenue: Union[np.ndarray, pandas.Series]
    total: float
    upper_bound: Optional[float]
    gap: Optional[float]

def assign(probabilities: Data, margins: Union[npt.ArrayLike, Mapping[str, float]],
           max_quantity: Union[npt.ArrayLike, Mapping[str, float]], n_ads: int = 3, *, algo: int = 0,
           key: Optional[str] = None, high_level_iteration: int = 0, intensification: bool = False,
           n_iter_diversification: int = 1, stop_without_improvement: int = 30, stop_inner_loop: int = 1000,
           n_iter: int = 3, tabu_list_size: int = 80, rho_start_percentile: float = 0.5, seed: int = 5,
           progress: Progress = None) -> Assignment: ...

class _Estimator:
    n_features_in_: int
    feature_names_in_: np.ndarray
    def get_params(self, deep: bool = True) -> dict: ...
    def set_params(self, **params: Any) -> "_Estimator": ...

class NearestNeighbours(_Estimator):
    n_samples_fit_: int
    def __init__(self, k: int = 10, *, distance: Distance = "euclidean", exact: bool = False,
                 min_dist: Optional[float] = None, threads: Optional[int] = None, m: int = 1,
                 max_neighbour: int = 30000, optimistic_stop: float = 0.9, seed: int = 0,
                 block_size: int = 125000, standardise: bool = False, progress: Progress = None) -> None: ...
    def fit(self, X: Data, y: Any = None) -> "NearestNeighbours": ...
    def kneighbors(self, X: Optional[Data] = None, k: Optional[int] = None,
                   return_distance: bool = True) -> Union[Tuple[np.ndarray, np.ndarray], np.ndarray]: ...

class KMeansSegments(_Estimator):
    labels_: np.ndarray
    cluster_centers_: np.ndarray
    weights_: np.ndarray
    inertia_: Optional[float]
    n_iter_: Optional[int]
    def __init__(self, n_clusters: int = 8, *, init: str = "smart", n_init: int = 1, max_iter: int = 50,
                 smart_retry: int = 1, max_distance: float = 0.01, distance: Distance = "euclidean",
                 threads: Optional[int] = None, seed: int = 0, block_size: int = 125000,
                 standardise: bool = False, progress: Progress = None) -> None: ...
    def fit(self, X: Data, y: Any = None) -> "KMeansSegments": ...
    def fit_predict(self, X: Data, y: Any = None) -> np.ndarray: ...
    def predict(self, X: Data) -> np.ndarray: ...

class GraphSegments(_Estimator):
    labels_: np.ndarray
    def __init__(self, reduction_factor: int = 1, *, m: int = 10, max_neighbour: int = 300,
                 distance: Distance = "euclidean", threads: Optional[int] = None, seed: int = 0,
                 block_size: int = 125000, standardise: bool = False, progress: Progress = None) -> None: ...
    def fit(self, X: Data, y: Any = None) -> "GraphSegments": ...
    def fit_predict(self, X: Data, y: Any = None) -> np.ndarray: ...
