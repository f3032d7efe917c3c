# A documentation writer's project: Sphinx as it comes, built with -W.
project = "orvane"
html_theme = "alabaster"
