"""The package as users import it: its version, and type hints that match
what the compiled module holds."""

from __future__ import annotations

import ast
import inspect
import os
from pathlib import Path

import pellucine
from pellucine import _pellucine


def test_the_version_is_the_products():
    assert pellucine.__version__ == os.environ["PELLUCINE_PROJECT_VERSION"]


def _stub() -> ast.Module:
    return ast.parse((Path(_pellucine.__file__).parent / "_pellucine.pyi").read_text())


def _public(names) -> set:
    return {name for name in names if not name.startswith("_")}


def _arguments_declared(stub_function: ast.FunctionDef, compiled) -> None:
    """Each argument of the stub, by name, as the binding declares it."""
    signature = compiled.__doc__.splitlines()[0]
    for argument in [a.arg for a in stub_function.args.args if a.arg != "self"]:
        assert f"{argument}:" in signature, f"{stub_function.name}: {signature}"


def test_the_stub_names_what_the_compiled_module_holds():
    stub = _stub()
    functions = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    assert _public(functions) == _public(name for name in dir(_pellucine)
                                         if inspect.isbuiltin(getattr(_pellucine, name)))
    for name, node in functions.items():
        _arguments_declared(node, getattr(_pellucine, name))
    classes = {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}
    assert _public(classes) == _public(name for name in dir(_pellucine) if inspect.isclass(getattr(_pellucine, name)))
    for name, node in classes.items():
        members = set()
        for item in node.body:
            if isinstance(item, ast.FunctionDef):
                members.add(item.name)
            elif isinstance(item, ast.AnnAssign):
                members.add(item.target.id)
        compiled = getattr(_pellucine, name)
        assert _public(members) == _public(vars(compiled)), name
        # Each method's arguments, by name, as the binding declares them.
        for item in node.body:
            if not isinstance(item, ast.FunctionDef):
                continue
            member = vars(compiled).get(item.name)
            if callable(member) and not isinstance(member, property):
                _arguments_declared(item, member)


PUBLIC = {"Pellucine", "load_plugin", "Plugin", "Parameter", "render_files", "RenderResult", "Error",
          "PluginError", "RenderError", "__version__"}


def test_the_public_face_is_documented_and_typed():
    assert pellucine.__doc__ and set(pellucine.__all__) == PUBLIC
    for function in (pellucine.load_plugin, pellucine.render_files):
        assert function.__doc__ and "return" in function.__annotations__, function.__name__
    for error in (pellucine.Error, pellucine.PluginError, pellucine.RenderError):
        assert error.__doc__ and issubclass(error, pellucine.Error)
    for public_class in (pellucine.Pellucine, pellucine.Plugin):
        for name, member in vars(public_class).items():
            if name.startswith("_") and name not in ("__init__", "__getitem__", "__setitem__"):
                continue
            function = member.fget if isinstance(member, property) else member
            assert function.__doc__ or name == "__init__", f"{public_class.__name__}.{name}"
            assert "return" in function.__annotations__, f"{public_class.__name__}.{name}"
