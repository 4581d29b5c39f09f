"""Brixomer from Python: the plug-in's three actions on numpy arrays and
pandas DataFrames, with the same engine and the same results as brixrun.

    from brixomer import knn, segment, assign

The log of every run goes to the logging logger "brixomer" (silent unless
configured: logging.basicConfig(level=logging.INFO) shows what brixrun
shows by default).
"""

from ._assign import Assignment, assign
from ._estimators import GraphSegments, KMeansSegments, NearestNeighbours
from ._knn import knn
from ._segment import Segments, segment

__all__ = ["knn", "segment", "assign", "Segments", "Assignment", "NearestNeighbours", "KMeansSegments",
           "GraphSegments"]
__version__ = "3.39.0"
