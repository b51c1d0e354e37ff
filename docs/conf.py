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


# matrix_profile's overloads tell type checkers what `index` and `left_right`
# return; on the API page four signatures before the description only hide
# the one a user calls, whose Returns section says the same. The page shows
# the implementation's signature.
def _without_overloads():
    from sphinx.pycode import ModuleAnalyzer

    analyze = ModuleAnalyzer.analyze

    def analyze_keeping_one_signature(self):
        analyze(self)
        self.overloads = {}

    ModuleAnalyzer.analyze = analyze_keeping_one_signature


_without_overloads()


def _plain_alias_names(app, what, name, obj, options, signature, return_annotation):
    # An alias inside a union (SeriesLike | None) comes out as
    # TypeAliasForwardRef('SeriesLike'): the page shows the name as written.
    import re

    def plain(text):
        return None if text is None else re.sub(r"TypeAliasForwardRef\('(\w+)'\)", r"\1", text)

    return plain(signature), plain(return_annotation)


def setup(app):
    app.connect("autodoc-process-signature", _plain_alias_names)
