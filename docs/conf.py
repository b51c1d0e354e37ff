# The documentation site: the user guide (the README), the tutorial, the API
# from the package's docstrings and the extension's reference.
# Build: python -m sphinx -W -b html docs build/docs

project = "velorin"
author = "The velorin developers"
copyright = "The velorin developers"

extensions = ["sphinx.ext.autodoc", "sphinx.ext.napoleon", "myst_parser"]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["pictures/draw.py", "tutorial/*.png"]

# numpydoc-style sections (Parameters, Returns, Raises, Examples)
napoleon_google_docstring = False
napoleon_numpy_docstring = True
# Types as written, not cross-references: "(P, I) tuple" names no class.
napoleon_use_param = False
napoleon_use_rtype = False
napoleon_preprocess_types = False
autodoc_typehints = "signature"
autodoc_member_order = "bysource"
# Signatures keep the package's own short names (SeriesLike, FloatArray).
autodoc_type_aliases = {"SeriesLike": "SeriesLike", "FloatArray": "FloatArray", "IndexArray": "IndexArray",
                        "ProfileInput": "ProfileInput"}

myst_heading_anchors = 3
html_theme = "alabaster"
html_title = "velorin"
