"""python -m domainsuffix: the command line of domainsuffix.cli."""

from domainsuffix.cli import main

if __name__ == "__main__":
    raise SystemExit(main())
