"""Placeholders for the methods that come from the controls' type information.

At run time the methods are installed on App and Issuer from the module's
method table when the class is first used. _generated.pyi declares the same
methods for type checkers and editors; it is made from the type information
by ``python -m kr460._stubgen`` and a test checks that it still matches the
built modules.
"""


class AppMethods:
    """The 21 methods of the application control."""


class IssuerMethods:
    """The 2 methods of the initialization control."""
