bcfg driver rm 1
bcfg driver rm 0
