"""Headless tour of the plug-in layer: each step in tour/steps runs in name order
on data the tour makes itself and writes its outputs under one folder."""
